/*
 * Finds plug-in libraries in a folder, loads them and ties each plug-in object to its library.
 * Loading opens the library, resolves both entry points and creates the object; a failure after
 * the open closes the library again and leaves a reason. Only a complete set reaches the
 * constructor, so the destructor needs no null checks.
 */
#include "plugin_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace brakka::host {

namespace {

// Libraries that live beside the program but serve it rather than being plug-ins.
constexpr std::array<std::string_view, 2> host_libraries = {"msModelLib.so", "libbrakka_platform.so"};

}  // namespace

std::unique_ptr<loaded_plugin> loaded_plugin::load(const std::filesystem::path& file, std::string& error)
{
    // RTLD_LOCAL: each plug-in keeps its own copy of the shared library's singletons.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror clears its message as it returns it, so one call's result is kept and tested.
        const char* reason = dlerror();
        error = reason ? reason : "cannot be loaded";
        return nullptr;
    }
    auto create = reinterpret_cast<create_plugin_fn>(dlsym(library, "CreatePlugIn"));
    auto destroy = reinterpret_cast<destroy_plugin_fn>(dlsym(library, "DestroyPlugIn"));
    if (!create || !destroy) {
        error = "no CreatePlugIn and DestroyPlugIn entry points";
        dlclose(library);
        return nullptr;
    }
    cMsPlugIn* plugin = nullptr;
    try {
        plugin = create();
    } catch (...) {
        error = "CreatePlugIn threw an exception";
        dlclose(library);
        return nullptr;
    }
    if (!plugin) {
        error = "CreatePlugIn gave no plug-in";
        dlclose(library);
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach. From here the returned
    // object owns the library handle.
    return std::unique_ptr<loaded_plugin>(new loaded_plugin(library, plugin, destroy, file.filename().string()));
}

loaded_plugin::loaded_plugin(void* library, cMsPlugIn* plugin, destroy_plugin_fn destroy, std::string file_name)
    : m_library(library), m_plugin(plugin), m_destroy(destroy), m_file_name(std::move(file_name))
{
}

loaded_plugin::~loaded_plugin()
{
    // The object goes first: its code and the destroy function lie in the library that dlclose may
    // unmap.
    m_destroy(m_plugin);
    dlclose(m_library);
}

int loaded_plugin::type()
{
    return m_plugin->get_type();
}

std::string loaded_plugin::title()
{
    const char* t = m_plugin->get_title();
    return t ? t : "";
}

std::vector<std::filesystem::path> plugin_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        // With an error code, an entry whose status cannot be read is skipped instead of ending
        // the walk; a link to a regular file counts as one.
        if (!entry.is_regular_file(ec))
            continue;
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".so"))
            continue;
        if (std::find(host_libraries.begin(), host_libraries.end(), name) != host_libraries.end())
            continue;
        files.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting makes it repeatable. Names compare by bytes:
    // "B.so" comes before "a.so".
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

std::filesystem::path program_folder()
{
    std::error_code ec;
    // The link names the executable itself, whatever the working directory; that directory is only
    // the fallback.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec);
    return self.parent_path();
}

}  // namespace brakka::host
