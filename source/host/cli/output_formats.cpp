#include "output_formats.h"

#include <filesystem>
#include <iterator>

#include "ascii_case.h"

namespace brakka::host {

namespace {

constexpr output_format formats[] = {
    {".object", "editable object", output_writer::exporter},
    {".skl", "skeletal motion", output_writer::exporter},
    {".glb", "binary glTF document", output_writer::document},
    {".gltf", "text glTF document", output_writer::document},
};

}  // namespace

const output_format* output_format_of(const std::string& name)
{
    const std::string extension = ascii_lower(std::filesystem::path(name).extension().string());
    for (const output_format& f : formats)
        if (extension == f.extension)
            return &f;
    return nullptr;
}

std::string output_format_list(output_writer writer)
{
    std::string list;
    for (const output_format& f : formats) {
        if (f.writer != writer)
            continue;
        if (!list.empty())
            list += ", ";
        list += std::string(f.extension) + " (" + f.what + ")";
    }
    return list;
}

}  // namespace brakka::host
