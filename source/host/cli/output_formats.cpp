/*
 * Matches output names against one constant table of formats. A name is cut down to its extension
 * and compared with each row, and the document check builds on that lookup. The usage list filters
 * the same rows by writer, so a new row reaches both.
 */
#include "output_formats.h"

#include <filesystem>
#include <iterator>

#include "ascii_case.h"

namespace brakka::host {

namespace {

constexpr output_format formats[] = {
    // extension, what, exporter, library, document
    {".object", "editable object", true, true, false},    {".skl", "skeletal motion", true, true, false},
    {".bones", "bone list", false, true, false},          {".skls", "motion list", false, true, false},
    {".glb", "binary glTF document", false, false, true}, {".gltf", "text glTF document", false, false, true},
};

}  // namespace

const output_format* output_format_of(const std::string& name)
{
    // Only the last extension counts: "a.b.GLB" gives ".glb". A bare ".glb" is a file name without
    // an extension, so it matches nothing.
    const std::string extension = ascii_lower(std::filesystem::path(name).extension().string());
    for (const output_format& f : formats)
        if (extension == f.extension)
            return &f;
    return nullptr;
}

bool is_document_output(const std::string& name)
{
    const output_format* format = output_format_of(name);
    return format && format->document;
}

std::string output_format_list(output_writer writer)
{
    std::string list;
    for (const output_format& f : formats) {
        if (!f.written_by(writer))
            continue;
        if (!list.empty())
            list += ", ";
        list += std::string(f.extension) + " (" + f.what + ")";
    }
    return list;
}

}  // namespace brakka::host
