/*
 * Runs the import command: execute asks for a file with the system's open dialog, import_file
 * picks a loader by extension and passes what it loaded to a model_importer, and the status goes
 * back to the host, negative on failure. Before a loader starts, unreadable_reason tries the path,
 * so that a missing or empty file is reported in plain words. The reason travels back through a
 * reference parameter, and execute writes it to the log.
 */
#include "pelko_import.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "commdlg.h"
#include "ms3d_ogf_import.h"
#include "plugin_entry.h"
#include "windows.h"
#include "xr_ascii.h"
#include "xr_dm.h"
#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_object.h"
#include "xr_ogf.h"
#include "xr_skl_motion.h"

BRAKKA_DEFINE_PLUGIN(brakka::pelko_import, "pelkoImport")

namespace brakka {

int pelko_import::get_type()
{
    return type;
}

const char* pelko_import::get_title()
{
    return "S.T.A.L.K.E.R. NPC (ShoC <-> CS,CoP)";
}

namespace {

// Why a file cannot be read at all, in words; empty when it can be opened and holds bytes.
std::string unreadable_reason(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_ACCESS_DENIED ? "cannot be read (permission denied)" : "no such file";
    // Tested before opening: CreateFileA with these flags fails on a folder with access denied,
    // which would read as a permission problem.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "is a folder";
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? "cannot be read (permission denied)" : "cannot be opened";
    LARGE_INTEGER size;
    // A failed size query counts as not empty, which leaves the verdict to the loader.
    const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
    CloseHandle(file);
    return empty ? "is empty (0 bytes)" : "";
}

// Imports one file. On failure, reason says why in words for the line after "can't import",
// or stays empty when the loader's own lines have said it.
int import_file(msModel* model, const char* path, std::string_view extension, std::string& reason)
{
    // A path that passes leaves reason empty, so the early returns after a failed load add no
    // second log line in execute.
    reason = unreadable_reason(path);
    if (!reason.empty())
        return -1;
    model_importer importer(model);
    int result = -1;
    if (ascii_iequal(extension, "ogf")) {
        std::unique_ptr<xr_ogf> ogf = load_ogf(path);
        if (!ogf)
            return -1;
        // Ownership of the loaded model moves to the importer here; the other formats are lent by
        // reference and freed at the end of their branch.
        result = importer.import_ogf(std::move(ogf));
    } else if (ascii_iequal(extension, "object")) {
        auto object = std::make_unique<xr_object>();
        if (!object->load_object(path))
            return -1;
        result = importer.import_object(*object);
    } else if (ascii_iequal(extension, "skl")) {
        auto motion = std::make_unique<xr_skl_motion>();
        if (!motion->load_skl(path))
            return -1;
        result = importer.import_skl(*motion);
    } else if (ascii_iequal(extension, "dm")) {
        auto dm = std::make_unique<xr_dm>();
        if (!dm->load(path))
            return -1;
        result = importer.import_dm(*dm);
    } else {
        reason = "not a format the importer reads (.object, .skl, .ogf, .dm)";
        return -1;
    }
    // Every conversion says why it failed the same way: its log lines, or failure() when none did.
    if (result < 0)
        reason = importer.failure();
    return result;
}

}  // namespace

int pelko_import::execute(msModel* model)
{
    if (model == nullptr)
        return -1;

    // Has to start as an empty string: the dialog reads this buffer for an initial name before it
    // writes the chosen path into it.
    char file[260] = "";
    // Pairs of label and pattern, each ended by a null. The list ends at two nulls in a row, the
    // second being the literal's own terminator.
    static const char filter[] = "X-Ray objects (*.ogf;*.dm)\0*.ogf;*.dm\0"
                                 "X-Ray skeletal motions (*.skl)\0*.skl\0";
    OPENFILENAMEA ofn;
    std::memset(&ofn, 0, sizeof(ofn));
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof(file);
    // Declared outside the if because ofn holds only a pointer to its characters, which must stay
    // valid until the dialog returns.
    std::string initial_folder;
    if (const xr_path_alias* meshes = xr_file_system::instance().find_alias("$game_meshes$")) {
        initial_folder = meshes->path;
        ofn.lpstrInitialDir = initial_folder.c_str();
    }
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // Cancelling ends here too, with -1 but no log line.
    if (!GetOpenFileNameA(&ofn))
        return -1;

    size_t length = std::strlen(file);
    std::string_view extension;
    // For "C:\a\npc.ogf" the offset is 9 and the length 12, which gives "ogf". A name without an
    // extension has its offset at the terminator, so the view stays empty and import_file refuses
    // the format. The view points into file and is valid only as long as that buffer is.
    if (ofn.nFileExtension < length)
        extension = std::string_view(file + ofn.nFileExtension, length - ofn.nFileExtension);

    std::string reason;
    int result = import_file(model, file, extension, reason);
    if (result < 0) {
        log_message("can't import %s", file);
        if (!reason.empty())
            log_message("%s: %s", file, reason.c_str());
    }
    return result;
}

}  // namespace brakka
