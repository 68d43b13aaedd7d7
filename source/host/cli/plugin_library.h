// Plug-in libraries as the host loads them: dlopen, CreatePlugIn, and DestroyPlugIn at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ms_plugin.h"

namespace brakka::host {

// One plug-in library with the plug-in object it created. Destroying it destroys the object
// (DestroyPlugIn) and unloads the library.
class loaded_plugin {
public:
    // Null, with the reason in error, when the file is not a plug-in library (it does not load,
    // lacks an entry point, or CreatePlugIn gives no object).
    static std::unique_ptr<loaded_plugin> load(const std::filesystem::path& file, std::string& error);

    ~loaded_plugin();
    loaded_plugin(const loaded_plugin&) = delete;
    loaded_plugin& operator=(const loaded_plugin&) = delete;

    cMsPlugIn& plugin() { return *m_plugin; }
    const std::string& file_name() const { return m_file_name; }
    int type();
    // The menu text as the plug-in gives it (its own bytes); empty when it gives none.
    std::string title();

private:
    loaded_plugin(void* library, cMsPlugIn* plugin, destroy_plugin_fn destroy, std::string file_name);

    void* m_library;
    cMsPlugIn* m_plugin;
    destroy_plugin_fn m_destroy;
    std::string m_file_name;
};

// The candidate plug-in files of a folder: regular files ending in ".so", sorted by name, without
// the host's own libraries (msModelLib.so, libbrakka_platform.so). Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<std::filesystem::path> plugin_files(const std::filesystem::path& folder);

// The folder of the running program.
std::filesystem::path program_folder();

}  // namespace brakka::host
