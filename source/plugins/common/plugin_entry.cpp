#include "plugin_entry.h"

#include <cstring>

#include "shlwapi.h"
#include "windows.h"
#include "xr_file_system.h"
#include "xr_log.h"

namespace brakka {

namespace {
// Set after the first attempt, whether or not it succeeded.
bool g_initialized = false;
}  // namespace

void plugin_library_init(const char* log_name)
{
    if (g_initialized)
        return;
    char path[276];
    static const char alias_file[] = "\\xray_path.ltx";
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    // Without the host's folder there is no alias file to read; the plug-in runs without one.
    // A path cut to fit the buffer names another file, so it is not used either.
    if (n >= sizeof(path)) {
        path[sizeof(path) - 1] = '\0';
        log_message("can't find xray_path.ltx: the host's path %s... is longer than the limit of %zu characters; "
                    "install the host in a shorter path",
                    path, sizeof(path) - 1);
    } else if (n != 0 && PathRemoveFileSpecA(path)) {
        if (std::strlen(path) + sizeof(alias_file) <= sizeof(path)) {
            std::strcat(path, alias_file);
            if (!xr_file_system::instance().initialize(path, 0))
                MessageBoxA(nullptr, "can't initialize the file system", "X-Ray error", MB_OK);
        } else {
            log_message("can't find xray_path.ltx: the path %s%s is longer than the limit of %zu characters; "
                        "install the host in a shorter path",
                        path, alias_file, sizeof(path) - 1);
        }
    }
    g_initialized = true;
    xr_log::instance().init(log_name);
}

bool plugin_library_initialized()
{
    return g_initialized;
}

}  // namespace brakka
