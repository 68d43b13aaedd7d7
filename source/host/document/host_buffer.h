// The exact host model as bytes: what a document keeps in its binary buffer.
//
// Every value the host calls can set, as it is in memory: text as its Windows-1251 bytes,
// floats as their bits, integers as they are, lists in their order. Little-endian, unaligned:
//   header   u32 magic "BRKH", u32 layout version (host_buffer_version)
//   text     u32 byte count, the bytes
//   model    text comment, i32 total_frames, i32 current_frame,
//            u32 count + materials, u32 count + meshes, u32 count + bones
//   material text name, text diffuse_texture, text comment
//   mesh     text name, i32 material, text comment, u32 count + vertices,
//            u32 count + normals (3 f32), u32 count + triangles
//   vertex   3 f32 position, 2 f32 texcoord, i32 bone, 3 i32 bones, 3 i32 weights
//   triangle 3 u16 vertices, 3 u16 normals, i32 smoothing_group, 3 x 2 f32 texcoords,
//            3 x 3 f32 corner_normals
//   bone     text name, text parent, 3 f32 position, 3 f32 rotation, text comment,
//            u32 count + position keys, u32 count + rotation keys (f32 frame, 3 f32 each)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ms_model.h"

namespace brakka::host {

inline constexpr uint32_t host_buffer_magic = 0x484B5242;  // "BRKH"
inline constexpr uint32_t host_buffer_version = 1;

// Where bytes go as they are made: called with consecutive pieces of the output, in order.
using byte_sink = std::function<void(std::string_view)>;

// The exact size of the model's bytes. Throws document_error for a list or text that a u32
// cannot count.
size_t host_buffer_size(const model& m);

// Throws document_error, saying what to mend, for a model whose bytes read_host_buffer would
// refuse although the host's calls can make it: a mesh naming a material the model lacks, or a
// triangle naming a vertex or normal its mesh lacks.
void check_names(const model& m);

// Hands the model's bytes to sink in pieces of at most about a megabyte (a longer text in one
// piece of its own), so that a large model is never copied whole.
void write_host_buffer(const model& m, const byte_sink& sink);

// The checksum (checksum.h) of the model's bytes, the parts before, of and after each mesh
// summed on a few threads at once where they are to be had.
uint32_t host_buffer_crc32(const model& m);

// Appends the model's bytes to out.
void append_host_buffer(const model& m, std::string& out);

// The model of exactly these bytes. Throws document_error ("damaged host model: ...") for
// anything else: a cut, bytes left over, a count beyond what is left, another version, and
// what the JSON form refuses too (a material index that names no material, triangle indices
// that name no vertex or normal of their mesh).
// done_before, when given, is told now and then that the bytes before an offset are read and
// never looked at again.
model read_host_buffer(std::string_view bytes, const std::function<void(size_t)>& done_before = {});

}  // namespace brakka::host
