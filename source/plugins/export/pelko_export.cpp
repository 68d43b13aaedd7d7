/*
 * Asks the user for a save path and hands the host model to model_exporter, which writes it as an
 * object or a motion. The dialog repeats until the chosen path names no existing file or the user
 * agrees to overwrite it. The typed extension picks the writer first; if it fits neither format or
 * that writer fails, the dialog's filter picks one and append_suffix completes the name. Dialog,
 * suffix and writers share one path buffer, so the log shows the name last tried.
 */
#include "pelko_export.h"

#include <cstring>
#include <string>
#include <string_view>

#include "commdlg.h"
#include "ms3d_export.h"
#include "plugin_entry.h"
#include "windows.h"
#include "xr_ascii.h"
#include "xr_file_system.h"
#include "xr_log.h"

BRAKKA_DEFINE_PLUGIN(brakka::pelko_export, "pelkoExport")

namespace brakka {

int pelko_export::get_type()
{
    return type;
}

const char* pelko_export::get_title()
{
    return "S.T.A.L.K.E.R... (*.object, *.skl)";
}

namespace {

// "Файл с таким именем уже существует. Перезаписать?" and "Подтверждение перезаписи файла"
// in Windows-1251.
const char overwrite_text[] =
    "\xD4\xE0\xE9\xEB \xF1 \xF2\xE0\xEA\xE8\xEC \xE8\xEC\xE5\xED\xE5\xEC \xF3\xE6\xE5 "
    "\xF1\xF3\xF9\xE5\xF1\xF2\xE2\xF3\xE5\xF2. \xCF\xE5\xF0\xE5\xE7\xE0\xEF\xE8\xF1\xE0\xF2\xFC?";
const char overwrite_caption[] =
    "\xCF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xE4\xE5\xED\xE8\xE5 \xEF\xE5\xF0\xE5\xE7\xE0\xEF\xE8\xF1\xE8 "
    "\xF4\xE0\xE9\xEB\xE0";

// The dialog numbers its filters from 1, so these follow the order of the pairs in the filter
// string in execute.
constexpr DWORD filter_object = 1;
constexpr DWORD filter_skl = 2;

bool is_existing_file(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Appends the suffix unless the name is longer than `window` characters and its last `window`
// characters hold it (anywhere, or as they are); the buffer bounds the result.
void append_suffix(char* file, size_t capacity, const char* suffix, size_t window, bool anywhere_in_tail)
{
    const size_t length = std::strlen(file);
    // With window 4, "walk.skl" stays as it is and "walk" gains ".skl". With window 8, the tail of
    // "barrel.object" is "l.object", which holds the suffix.
    if (length > window) {
        std::string_view tail(file + length - window, window);
        if (anywhere_in_tail ? tail.find(suffix) != std::string_view::npos : tail == suffix)
            return;
    }
    // One byte is kept for the terminator: a 258-character name in a 260-byte buffer gains one
    // character, and a full buffer is left alone.
    if (length + 1 < capacity)
        std::strncat(file, suffix, capacity - length - 1);
}

}  // namespace

int pelko_export::execute(msModel* model)
{
    if (model == nullptr)
        return -1;

    char file[260] = "";
    static const char filter[] = "X-Ray object (*.object)\0*.object\0"
                                 "X-Ray skeletal motion (*.skl)\0*.skl\0";
    OPENFILENAMEA ofn;
    std::memset(&ofn, 0, sizeof(ofn));
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = filter_object;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof(file);
    // Declared outside the if, because ofn keeps a pointer into this string while the dialog runs.
    std::string initial_folder;
    if (const xr_path_alias* import = xr_file_system::instance().find_alias("$import$")) {
        initial_folder = import->path;
        ofn.lpstrInitialDir = initial_folder.c_str();
    }
    ofn.Flags = OFN_PATHMUSTEXIST;
    for (;;) {
        if (!GetSaveFileNameA(&ofn))
            return -1;
        if (!is_existing_file(file))
            break;
        if (MessageBoxA(nullptr, overwrite_text, overwrite_caption, MB_ICONWARNING | MB_YESNO) == IDYES)
            break;
    }

    const size_t length = std::strlen(file);
    std::string_view extension;
    // For "C:\m\walk.skl" the offset is 10 and the length 13, which leaves "skl". An offset at the
    // end leaves the extension empty, so result stays -1 and the filter decides below.
    if (ofn.nFileExtension < length)
        extension = std::string_view(file + ofn.nFileExtension, length - ofn.nFileExtension);
    model_exporter exporter(model);
    int result = -1;
    if (ascii_iequal(extension, "object"))
        result = exporter.export_object(file);
    else if (ascii_iequal(extension, "skl"))
        result = exporter.export_skl(file);

    if (result < 0) {
        const bool skl = ofn.nFilterIndex == filter_skl;
        if (skl)
            append_suffix(file, sizeof(file), ".skl", 4, false);
        else
            append_suffix(file, sizeof(file), ".object", 8, true);
        log_message("Extension not found! Try export to %s", file);
        result = skl ? exporter.export_skl(file) : exporter.export_object(file);
        if (result < 0) {
            log_message("can't export %s", file);
            return -1;
        }
    }
    msModel_Destroy(model);
    return 0;
}

}  // namespace brakka
