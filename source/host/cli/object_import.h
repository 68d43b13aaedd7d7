// An editable object read in full into the host model, by the importer's rules where the
// importer has them (ms3d_import_rules.h, ms3d_annotations.h); the importer plug-in itself
// brings only an object's surfaces.
//
// - Materials: one per surface, in the object's order, as the importer makes them.
// - Bones: every root bone's tree in list order, by the bone rule (engine to host).
// - Meshes: each editable mesh split by surface: one host mesh per surface group of the mesh,
//   with that surface's material, named "<mesh>_<surface>". A part that would need more than
//   65536 vertices or normals (the host triangle's 16-bit indices) goes on in a further mesh,
//   named with "_2", "_3", ... after it.
// - Vertices: one per face corner of distinct point and texture coordinates (those of the
//   corner's entry in the surface's texture map, else its first texture map), at the point by
//   the point rule (x, y, -z); corners in the host order (c, b, a).
// - Normals: faces of one smoothing group (the same value, all bits set meaning none) that meet
//   at a point share there the normalised sum of their face normals, over the whole editable
//   mesh; a face in no group (or a mesh without groups) is flat. Each mesh part keeps one normal
//   per (point, group), so that an export finds the groups again.
// - Weights: each point's entries of the weight maps (named after their bones), the four largest
//   kept (scaled to sum to one when there were more), as the game-model import sets them.
// - Annotations: the model, first-mesh and bone comments of a game model, from the object's
//   user data, motion references or motions, and bones' game materials.
#pragma once

#include <string>

#include "ms_model.h"

namespace brakka {
class xr_object;
}

namespace brakka::host {

// Adds the object to the model. False, with the reason in words, for data the loader lets
// through but that names nothing (a texture or weight entry past its map, a weight map's point
// past the points); the model is then as it was.
bool import_object_in_full(model& m, const xr_object& object, std::string& reason);

}  // namespace brakka::host
