// The host's plug-in class and the two entry points every plug-in library exports.
#pragma once

#include "ms_model_lib.h"

#define BRAKKA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in object the host lists in its menus. The four virtual operations stand in this
// order; the host relies on it.
class cMsPlugIn {
public:
    enum {
        plugin_type_import = 0x01,
        plugin_type_export = 0x02,
        plugin_type_tool = 0x03,
        // Per-corner normals and texture coordinates: the host keeps them on the triangles.
        plugin_flag_per_corner_data = 0x80,
    };

    virtual ~cMsPlugIn() {}
    virtual int get_type() = 0;
    virtual const char* get_title() = 0;
    // 0 for success, negative for failure or cancel.
    virtual int execute(msModel* model) = 0;
};

typedef cMsPlugIn* (*create_plugin_fn)();
typedef void (*destroy_plugin_fn)(cMsPlugIn*);
