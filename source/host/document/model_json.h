// The host model as JSON: the readable, exact form that documents carry and `--json` prints.
//
// Every value the host calls can set is kept. Strings are UTF-8 in JSON and Windows-1251 in
// the host (cp1251.h). Floats read back bit for bit: a finite float is a JSON number, written
// as the shortest decimal that reads back as that float (or the exact double when a reader
// going through double would round it otherwise); the rest are strings, since JSON numbers
// cannot hold them: "inf", "-inf" and "nan:7fc00000" (the NaN's bits in hexadecimal).
//
// Layout (every field may be left out and then takes the default of ms_model.h):
//   {comment, total_frames, current_frame, materials, meshes, bones}
//   material {name, diffuse_texture, comment}
//   mesh     {name, material (-1: none), comment, vertices, normals ([x, y, z] each), triangles}
//   vertex   {position [x, y, z], texcoord [u, v], bone (-1: none), bones [3 extra, -1: none],
//             weights [3 integer percentages]}
//   triangle {vertices [a, b, c], normals [3 indices into the mesh's normals], smoothing_group,
//             texcoords [3 x [u, v]], corner_normals [3 x [x, y, z]]}
//   bone     {name, parent, position, rotation, comment, position_keys, rotation_keys}
//   key      {frame, value [x, y, z]}
// A top-level "motions" field (the listing of a document's motions that the JSON printout
// adds) is read past: the motions are not part of the host model.
#pragma once

#include <nlohmann/json.hpp>

#include "ms_model.h"

namespace brakka::host {

// Keys in the order above, so that the text reads well and diffs well.
nlohmann::ordered_json to_json(const model& m);

// Refuses, with a std::runtime_error whose message starts with the field's path (for example
// "meshes[0].vertices[3].position: expected 3 numbers"), anything that is not a host model:
// unknown fields, wrong types or array lengths, integers out of their range, floats beyond
// the float range, text with no Windows-1251 form, a material index that names no material,
// and triangle indices that name no vertex or normal of their mesh (a mesh without vertices
// or normals leaves its triangles' indices at 0).
model from_json(const nlohmann::ordered_json& j);

}  // namespace brakka::host
