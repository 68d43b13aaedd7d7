// `brakka convert` on the library's own model: one .ogf, .dm or .object file, motion files added
// to it, saved as an .object, a bone list, a motion list, one .skl or every motion as .skl files
// in a folder. No plug-in and no host model is involved (brakka_convert does the work); this
// file picks the targets, asks before replacing a file and says what went wrong.
#pragma once

#include <string>
#include <vector>

namespace brakka::host {

class cli_desktop;

struct library_convert_request {
    std::string model;                      // the one model file
    std::vector<std::string> motion_files;  // --motions, in order
    std::string motion;                     // --motion: the motion an .skl holds
    std::string output;                     // -o: a file, or a folder for every motion as .skl
    std::string format;                     // --format: "", "object", "bones", "skls" or "skl"
};

// The convert command's help on this path, shown before the host path's.
extern const char* const library_convert_help;

// Whether a convert of these inputs to this output runs on the library's model by default: one
// model file (.ogf, .dm, .object) and an output the library writes (OUT's extension, else
// --format, else .object). Anything else goes through the host.
bool library_convert_takes(const std::vector<std::string>& inputs, const std::string& output,
                           const std::string& format);

// Runs the conversion. An existing target brings the exporter's overwrite question, answered by
// the program's desktop (installed by the caller); No leaves that file as it was. Exit status 0
// when every target was written, 1 when the model, a motion file or a target failed (every
// target untouched that was not written whole), 2 for a usage error (an .skl of a model with
// several motions and no --motion).
int run_library_convert(const library_convert_request& request);

}  // namespace brakka::host
