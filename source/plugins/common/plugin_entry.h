// The entry points shared by the three plug-in libraries.
#pragma once

#include <new>

#include "ms_plugin.h"

namespace brakka {

// Once per library, at the first CreatePlugIn: the file system from the host program's folder
// plus "\xray_path.ltx" (a message box when that fails), then the log. Later calls do nothing.
void plugin_library_init(const char* log_name);

// Whether plugin_library_init has run in this library.
bool plugin_library_initialized();

}  // namespace brakka

// Defines CreatePlugIn and DestroyPlugIn for a plug-in class.
#define BRAKKA_DEFINE_PLUGIN(plugin_class, log_name)                                                                   \
    BRAKKA_PLUGIN_EXPORT cMsPlugIn* CreatePlugIn()                                                                     \
    {                                                                                                                  \
        ::brakka::plugin_library_init(log_name);                                                                       \
        return new (std::nothrow) plugin_class;                                                                        \
    }                                                                                                                  \
    BRAKKA_PLUGIN_EXPORT void DestroyPlugIn(cMsPlugIn* plugin)                                                         \
    {                                                                                                                  \
        delete plugin;                                                                                                 \
    }
