// Host documents: a glTF 2.0 file (binary .glb or text .gltf) that carries the host model.
//
// The model travels exactly, floats bit for bit, as its JSON form (model_json.h) in the root
// extras: {"brakka_host_model": {"format_version": 1, "model": "<the JSON form as text>"}}.
// Keeping the form as one string keeps it out of tinygltf's value tree, which holds numbers
// only as int or double and drops empty arrays.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "ms_model.h"

namespace brakka::host {

// A document that cannot be read or written; the message says why, for the user.
class document_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class document_format { glb, gltf };

// The version of the extras layout this program writes and reads.
inline constexpr int host_model_format_version = 1;

// .gltf (in any letter case) is text; every other name is binary.
document_format format_for_path(std::string_view path);

// The whole document as bytes. Throws document_error when the model cannot be written (for
// example a string that is not valid UTF-8 after conversion).
std::string write_document(const model& m, document_format format);

// Reads a document from its bytes, binary or text by its first bytes. Throws document_error
// for anything that is not a well-formed glTF 2.0 document carrying a valid host model.
model read_document(std::string_view bytes);

// The same on files; messages start with the path.
void save_document(const model& m, const std::string& path);
model load_document(const std::string& path);

// JSON text nested deeper than this is refused before any recursive parser sees it.
inline constexpr int max_json_depth = 256;

// Whether text (JSON, possibly invalid) keeps its arrays and objects within max_json_depth.
bool json_depth_within_limit(std::string_view text);

} // namespace brakka::host
