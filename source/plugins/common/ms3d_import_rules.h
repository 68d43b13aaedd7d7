// The importer's rules for bones, vertex weights and surfaces, in one place for every program
// that builds a host model from the library's model: the importer plug-in, and the brakka
// program when it reads an editable object in full.
//
// - Bones: the bone rule of ms3d_rotation.h, each bone's tree added depth first in children
//   order; a parent is named only when the bone has one.
// - Weights: host weights are integer percentages of the engine's fractions. One entry gives
//   the vertex bone alone; more are sorted by weight, largest first, the first becoming the
//   vertex bone, the others the extra bones in order, and the first three weights stored as
//   int(weight x 100 + 0.501) in single precision (the host keeps no fourth).
// - Surfaces: one host material named after the surface, its texture name exactly as stored
//   (no folder, no extension) and the surface's comment of ms3d_annotations.h.
//
// Every operation adds to the model as it finds it and returns 0, or -1 when the host gives no
// element (what was added before stays).
#pragma once

#include <vector>

#include "ms_model_lib.h"
#include "xr_types.h"

namespace brakka {

class xr_bone;
class xr_object;
class xr_surface;
struct vertex_influence;

// Integer percentage of an engine weight. Weights come from files: what is not a number or
// does not fit an int gives 0 or the limit instead of an undefined conversion.
int ms3d_weight_percent(f32 weight);

// Adds start and its descendants (depth first, children in order; a bone reached twice is
// added once). table has one entry per bone of model's list and gets each added bone's host
// index; start_index gets start's.
int ms3d_import_bones(msModel* model, const xr_bone& start, const xr_object& object, std::vector<int>& table,
                      int& start_index);

// The host bone of an engine bone: the table's entry, or fallback where the table has none.
inline int ms3d_host_bone(u32 bone, const std::vector<int>& table, int fallback)
{
    return bone < table.size() && table[bone] >= 0 ? table[bone] : fallback;
}

// The vertex's bones from one to four influence entries (checked), through the table.
void ms3d_set_vertex_bones(msMesh* mesh, int index, msVertex* vertex, const vertex_influence& influence,
                           const std::vector<int>& table, int fallback);

// One host material for an editable object's surface.
int ms3d_import_surface(msModel* model, const xr_surface& surface);

}  // namespace brakka
