// Host documents: a glTF 2.0 file (binary .glb or text .gltf) that carries the host model.
//
// A document has two faces. Its truth is the exact host model (host_buffer.h) in a buffer
// view that the root extras name: {"brakka_host_model": {"format_version": 2,
// "buffer_view": N, "buffer_view_name": "brakka host model", "byte_length": L, "crc32": C}};
// reading a document of this program reads that view, bit for bit. Its scene (gltf_scene.h) is
// a standard glTF view of the same model, written from it, for every other tool. A glTF
// document without that entry, made by another tool, is read from its scene.
//
// Finding the host model buffer, which every reader of documents keeps: other tools that
// rewrite a document may drop the view that nothing of the scene refers to, or renumber the
// views. The buffer is the view numbered N if it has L bytes whose CRC-32 (checksum.h) is C,
// else the first other view of that name that has; when none has, the document is read from its
// scene, with a note saying so. An entry without byte_length and crc32 (written before they
// were kept) names view N alone, read as it always was when it begins with the host buffer's
// magic, and from the scene with a note when it does not exist or does not. Later format
// versions keep these fields and this rule. Documents of format version 1 carried the model's
// JSON form as a string in the extras instead ({"format_version": 1, "model": "..."}); they are
// still read. The motions of the model files (motion_view.h) may come beside the model, in a
// view of their own that {"brakka_motions": {"format_version": 1, "buffer_view": N,
// "byte_length": L, "crc32": C}} names, each shown as an animation of the scene; they are read
// only with the exact model, and left out (with a note) when that view is not found again.
//
// Buffers are the document's own (the binary chunk, or base64 data: URIs). A document read
// from a file may also name buffer files by relative URIs inside the document's folder or
// below; any other URI (absolute, leaving the folder, or with a scheme other than data:) is
// refused. Images are never read.
//
// Written documents may carry images (game_textures.h): in a .glb as views of the binary
// buffer after the scene's data, in a .gltf as data: URIs of their own.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "game_textures.h"
#include "host_buffer.h"
#include "motion_view.h"
#include "ms_model.h"

namespace brakka::host {

// A document that cannot be read or written; the message says why, for the user.
class document_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class document_format { glb, gltf };

// What a read noticed without refusing the document, one line each for the user (for example
// that its host model buffer was gone and its scene was read instead).
using document_notes = std::vector<std::string>;

// The version of the extras layout this program writes; it reads this one and version 1.
inline constexpr int host_model_format_version = 2;

// .gltf (in any letter case) is text; every other name is binary.
document_format format_for_path(std::string_view path);

// The whole document as bytes. Throws document_error when the model cannot be written (for
// example a string that is not valid UTF-8 after conversion).
// textures: the images of the materials, none by default. The motions are shown beside the
// model (motion_view.h).
std::string write_document(const model& m, document_format format, const document_textures& textures = {},
                           const motion_list& motions = {});

// The same handed to sink in pieces, in order, so that the host model's bytes (most of a large
// binary document) are never held whole. Throws before the first piece for what the string
// form throws for.
void write_document(const model& m, document_format format, const byte_sink& sink,
                    const document_textures& textures = {}, const motion_list& motions = {});

// Reads a document from its bytes, binary or text by its first bytes: the host model it
// carries, or for a document of another tool the model of its scene. Buffer files are read
// only from `folder` and below, and not at all when it is empty. Throws document_error for
// anything that is not a well-formed glTF 2.0 document whose model can be read.
// With motions given, it also gets the motions the document shows beside its model (none for a
// document of another tool).
model read_document(std::string_view bytes, const std::string& folder = "", document_notes* notes = nullptr,
                    motion_list* motions = nullptr);

// The model of a document's glTF scene alone, as for a document of another tool, whatever its
// extras hold; from bytes, naming no files. Throws document_error as read_document does.
model read_document_scene(std::string_view bytes);

// Appends another model to a host model as an import would: its materials, meshes (material
// indices moved past the materials there were) and bones; its frame count and current frame
// replace the model's when it has keys; its comment is taken when the model has none.
void append_model(model& into, const model& from);

// The same on files; messages and notes start with the path.
void save_document(const model& m, const std::string& path, const document_textures& textures = {},
                   const motion_list& motions = {});
model load_document(const std::string& path, document_notes* notes = nullptr, motion_list* motions = nullptr);

// JSON text nested deeper than this is refused before any recursive parser sees it.
inline constexpr int max_json_depth = 256;

// Whether text (JSON, possibly invalid) keeps its arrays and objects within max_json_depth.
bool json_depth_within_limit(std::string_view text);

}  // namespace brakka::host
