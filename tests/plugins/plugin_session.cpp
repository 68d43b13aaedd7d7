/*
 * Runs the importer plug-in with a scripted user. The constructor installs the session as the
 * desktop and loads the plug-in, import sets up one file and its answers, and the plug-in's
 * dialogs are then served by file_dialog and message_box. These share m_open_path, m_answers and
 * m_asked with import, which sets all three afresh on each call.
 */
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "xr_ascii.h"

namespace brakka {

importer_session::importer_session()
{
    m_dir.write("xray_path.ltx", std::string("$logs$ = true| false| $fs_root$| logs\\\r\n"
                                             "$game_textures$ = true| false| $fs_root$| gamedata\\textures\\\r\n"));
    m_previous = platform::set_desktop(this);
    platform::set_main_module_path(m_dir.file("brakka"));
    std::string error;
    m_plugin = host::loaded_plugin::load(std::string(BRAKKA_BIN_DIR) + "/pelkoImport_conv.so", error);
    if (!m_plugin) {
        ADD_FAILURE() << "the importer does not load: " << error;
        // A constructor cannot return a failure, and import uses m_plugin without a check.
        std::abort();
    }
}

importer_session::~importer_session()
{
    // The plug-in goes first, while the path and desktop it was loaded under are still set.
    m_plugin.reset();
    platform::set_main_module_path("");
    platform::set_desktop(m_previous);
}

std::string importer_session::texture_folder() const
{
    // The alias file's folder, as the file system joins it ("$fs_root$" is that folder) and
    // lower-cases it.
    return ascii_lower(m_dir.path() + "\\gamedata\\textures\\");
}

int importer_session::import(host::model& model, const std::string& name, const std::vector<uint8_t>& bytes,
                             std::deque<bool> answers)
{
    m_dir.write(name, bytes);
    m_open_path = m_dir.file(name);
    m_answers = std::move(answers);
    m_asked.clear();
    return m_plugin->plugin().execute(host::to_handle(&model));
}

int importer_session::message_box(const char* text, const char* caption, UINT type)
{
    m_asked.push_back({text ? text : "", caption ? caption : "", type});
    if ((type & MB_TYPEMASK) != MB_YESNO)
        return IDOK;
    // Read before the pop; an empty list means No.
    bool yes = !m_answers.empty() && m_answers.front();
    if (!m_answers.empty())
        m_answers.pop_front();
    return yes ? IDYES : IDNO;
}

bool importer_session::file_dialog(const platform::file_dialog_request& request, platform::file_dialog_answer& answer)
{
    if (request.save || m_open_path.empty())
        return false;
    answer.path = m_open_path;
    answer.filter_index = request.filter_index;
    // One answer per import: a second open dialog is cancelled.
    m_open_path.clear();
    return true;
}

}  // namespace brakka
