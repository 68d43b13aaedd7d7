// The files that `-o` of the program's commands can name, in one table: which extension means
// which format, and who writes it. A command checks its `-o` here before any work.
#pragma once

#include <string>

namespace brakka::host {

enum class output_writer {
    exporter,  // the exporter plug-in, through its save dialog (the host's path)
    library,   // the library's own model (convert of one model file)
    document,  // the program itself (a glTF document)
};

struct output_format {
    const char* extension;  // with its dot, in lower case
    const char* what;       // for a usage message
    bool exporter;
    bool library;
    bool document;

    bool written_by(output_writer writer) const
    {
        return writer == output_writer::exporter ? exporter : writer == output_writer::library ? library : document;
    }
};

// The format a name's extension names (in any letter case); null when the name has no
// extension or one of no format here.
const output_format* output_format_of(const std::string& name);

// Whether the name's extension is a document's (.glb, .gltf).
bool is_document_output(const std::string& name);

// The extensions one writer writes, for a usage message: ".object (editable object), .skl (...)".
std::string output_format_list(output_writer writer);

}  // namespace brakka::host
