// Editable objects made in code, their files, and a dump of every field for exact comparisons.
// Shared by the object tests and the object, bone list and motion list fuzz targets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xr_object.h"

namespace brakka {

// A skeletal object with something in every list and a non-default value in every field: two
// surfaces (one two-sided), one mesh with points, faces, smoothing groups, reference lists,
// both surfaces' face lists, a texture-coordinate map, a per-face one and two weight maps, two
// bones (a root and its child), one motion with two bone motions, two partitions, all three
// free texts, placement and revision. Motion keys hold values that the quantised key form
// keeps exactly, so a load of its save gives back the same object.
std::unique_ptr<xr_object> make_rich_object();

// A .object file in the older forms that the loader still reads, its chunks out of the saving
// order: first-form surfaces with their second shaders in 0x0918, a mesh (in a compressed
// sub-chunk, its chunks reversed) with second-form vertex maps, two bones, a motion and an
// old-form partition that names its bones by index.
std::vector<uint8_t> old_forms_object_file();

// A fixture file and what it is, for test output.
struct named_file {
    std::string name;
    std::vector<uint8_t> bytes;
};

// .object files as editors in wide use write them, each of which loads: bones whose name
// chunk 2 comes once, before the bind pose, with a mesh whose second-form vertex maps have no
// point-index arrays; and an object whose old bones chunk 0x0913 holds only a count of 0.
std::vector<named_file> editor_forms_object_files();

// Editable objects whose one mesh (3 faces, 4 points, a 4-entry texture-coordinate map and a
// 2-entry per-face one) refers past what it holds: a surface's face 10, entry 99 of the map,
// map 5, point 9 of a map, face 7 of the per-face map, a face corner's point 4. Each is a
// format error of the load; the mesh tests expect that, the hostile-input tests and the fuzz
// seeds start from them. The first is the same object with sound references, which loads.
std::vector<named_file> mesh_reference_object_files();

// The .object file of the object: chunk 0x7777 around save_object.
std::vector<uint8_t> object_file_bytes(const xr_object& object);
std::vector<uint8_t> bone_list_bytes(const xr_object& object);
std::vector<uint8_t> motion_list_bytes(const xr_object& object);

// Every field of the object, one per line, floats as their bits (and readably): two objects
// with equal dumps hold equal values. Links are shown as indices and names.
std::string dump_object(const xr_object& object);

// The bones of a standard character skeleton, in their order, spelt out here so that the tests
// check the library's own table instead of reusing it.
std::vector<std::string> standard_character_bone_names();

}  // namespace brakka
