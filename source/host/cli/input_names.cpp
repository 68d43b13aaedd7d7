/*
 * Words the messages about files of the wrong kind, judging a file by its name alone and never
 * opening it. not_a_document_problem builds on file_kind, while without_library_tags works on its
 * own.
 */
#include "input_names.h"

#include <filesystem>

#include "ascii_case.h"

namespace brakka::host {

namespace {

struct input_kind {
    const char* extension;
    const char* what;
};

// Entries are in lower case with their dot, because file_kind lowers a name's extension before
// comparing; an entry with capitals would never match.
constexpr input_kind kinds[] = {
    {".ogf", "a game model"},       {".object", "an editable object"}, {".skl", "a skeletal motion"},
    {".skls", "a motion list"},     {".bones", "a bone list"},         {".dm", "a detail model"},
    {".omf", "a game motion file"},
};

bool is_document_extension(const std::string& extension)
{
    return extension == ".glb" || extension == ".gltf";
}

}  // namespace

std::string file_kind(const std::string& name)
{
    // The user's spelling is kept for the message and the lowered copy only compared: "ACTOR.OGF"
    // gives "a game model (.OGF)".
    const std::string original = std::filesystem::path(name).extension().string();
    const std::string extension = ascii_lower(original);
    for (const input_kind& k : kinds)
        if (extension == k.extension)
            return std::string(k.what) + " (" + original + ")";
    return extension.empty() ? std::string("a file without an extension") : "a " + original + " file";
}

std::string not_a_document_problem(const std::string& name, const std::string& role)
{
    if (is_document_extension(ascii_lower(std::filesystem::path(name).extension().string())))
        return "";
    // A motion needs a skeleton to go onto, so its document starts from a model.
    const bool motion = ascii_lower(std::filesystem::path(name).extension().string()) == ".skl";
    return name + ": " + file_kind(name) + ", not a document: " + role +
           " takes a document (.glb or .gltf); make one with: brakka import " + (motion ? "MODEL " : "") + name +
           " -o model.glb";
}

std::string without_library_tags(const std::string& message)
{
    std::string text = message;
    // Each pass shortens the text, so searching again from the start ends. A tag without its
    // closing "] " would be found again forever, hence the break.
    for (size_t at; (at = text.find("[json.exception.")) != std::string::npos;) {
        size_t end = text.find("] ", at);
        if (end == std::string::npos)
            break;
        text.erase(at, end + 2 - at);
    }
    return text;
}

}  // namespace brakka::host
