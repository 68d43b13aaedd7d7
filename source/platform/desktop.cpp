/*
 * Keeps one process-wide pointer to the desktop that answers the plug-ins' dialogs. It starts at a
 * static default that replies at once, and set_desktop turns null back into that default, so
 * current_desktop can dereference it unchecked.
 */
#include "brakka_desktop.h"

namespace brakka::platform {

namespace {
default_desktop g_default;
desktop* g_current = &g_default;
}  // namespace

desktop::~desktop() = default;

int default_desktop::message_box(const char*, const char*, UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_OKCANCEL:
        return IDCANCEL;
    default:
        return IDNO;
    }
}

bool default_desktop::file_dialog(const file_dialog_request&, file_dialog_answer&)
{
    return false;
}

void default_desktop::shell_execute(const char*, const char*) {}

desktop* set_desktop(desktop* d)
{
    desktop* previous = g_current;
    g_current = d ? d : &g_default;
    return previous;
}

desktop& current_desktop()
{
    return *g_current;
}

}  // namespace brakka::platform
