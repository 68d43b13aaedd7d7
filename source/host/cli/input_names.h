// What the program tells a user who gave a file where another kind was expected: a model file
// where a document belongs, or a document that is not one.
#pragma once

#include <string>

namespace brakka::host {

// What a file is, from its extension: "a game model (.ogf)", "an editable object (.object)", ...;
// "a .txt file" for other extensions, "a file" without one.
std::string file_kind(const std::string& name);

// Empty when `name` is a document's (.glb or .gltf, any case); otherwise what the file is and
// what `role` (for example "--into") expects, with the command that makes a document of it.
std::string not_a_document_problem(const std::string& name, const std::string& role);

// A document reader's message with the JSON library's own tag ("[json.exception.parse_error.101] ")
// taken out, so that the reason reads as words.
std::string without_library_tags(const std::string& message);

}  // namespace brakka::host
