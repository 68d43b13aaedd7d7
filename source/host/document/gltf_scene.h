// The scene of a host document: the standard glTF view of a host model that viewers, the
// Khronos validator and Blender show, and the way back from a glTF scene made by another tool.
//
// Written: each mesh with triangles a mesh of one indexed triangle primitive under a node of
// its own (vertices split where corners differ), each material a material with the diffuse
// texture path and comment in its extras, not metallic, rough as a diffuse game texture,
// double-sided when its comment says two_sided = true, showing its image when it has one, the bones a node tree under
// one "skeleton" node and a skin over the weighted meshes, the keys one animation at 30 frames per second (frame 1 at
// time 0), and each motion of the list one animation more, named after it (motion_view.h).
// The scene is only a view: values glTF cannot hold (NaN, infinity, normals of no
// length) are shown as zero or as the face's own normal.
//
// Read: the triangles of every mesh node of the default scene, the materials, the first
// skin's joints as bones, and the first animation sampled at 30 frames per second into keys
// relative to the rest pose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game_textures.h"
#include "host_buffer.h"
#include "motion_view.h"
#include "ms_model.h"

namespace tinygltf {
class Model;
}

namespace brakka::host {

inline constexpr double frames_per_second = 30.0;

// The scene's data in buffer 0, as pieces that follow one another: bytes held as they are, or
// a mesh's views, of which only the indices are held: the vertices' views are made from the
// model when the pieces are written (a large model's vertices are most of the scene).
struct scene_piece {
    static constexpr size_t no_mesh = size_t(-1);
    std::string bytes;              // for a mesh, its last view: the indices
    size_t mesh = no_mesh;          // the mesh whose views these are
    std::vector<uint32_t> corners;  // for each glTF vertex of the mesh, the corner (3 x triangle + corner) it is
    size_t mesh_size = 0;           // of all the mesh's views

    size_t size() const { return mesh == no_mesh ? bytes.size() : mesh_size; }
};
using scene_pieces = std::vector<scene_piece>;

// Adds the scene of m to gltf: its meshes, materials, nodes, skin, animation and a default
// scene, with their data appended to bin (4-byte aligned) as views of buffer 0, in which bin
// starts at byte bin_offset (the bytes before it are the caller's, written elsewhere). Image i
// of textures becomes gltf image i, named and typed but without its bytes, which the container
// places (a view after the scene's data, or a data: URI). Each motion becomes an animation more.
void write_scene(const model& m, tinygltf::Model& gltf, scene_pieces& bin, const document_textures& textures = {},
                 size_t bin_offset = 0, const motion_list& motions = {});

// Hands the bytes of bin, as write_scene laid it out for m, to sink in order, the meshes'
// vertices made from m a few meshes ahead on threads of their own. before_pieces, when given,
// is run once the first meshes are being made and before the first piece goes to sink: the
// bytes that precede the pieces are written meanwhile.
void write_scene_pieces(const model& m, const scene_pieces& bin, const byte_sink& sink,
                        const std::function<void()>& before_pieces = {});

// The host model of a glTF scene. Throws document_error, saying what is wrong, for anything
// it cannot read: data past its buffer, indices past their lists, other primitive modes,
// NaN weights, cyclic node trees, a skin joint that is not a node, and the like.
model read_scene(const tinygltf::Model& gltf);

// Text from a glTF document as host text: UTF-8 to Windows-1251, characters that have no
// Windows-1251 form becoming '?' (names only label things).
std::string host_text(const std::string& utf8);

}  // namespace brakka::host
