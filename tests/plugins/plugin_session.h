// The importer plug-in run as the host runs it: loaded from the program's folder with dlopen,
// created with CreatePlugIn, its open dialog answered with a file and its questions from a
// list, execute called on an in-memory host model.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "brakka_desktop.h"
#include "ms_model.h"
#include "plugin_library.h"
#include "temp_dir.h"

namespace brakka {

class importer_session : public platform::default_desktop {
public:
    // A folder of its own with an alias file whose texture folder is "gamedata\textures\".
    importer_session();
    ~importer_session() override;
    importer_session(const importer_session&) = delete;
    importer_session& operator=(const importer_session&) = delete;

    // Writes the file below the session's folder and imports it into the model with these
    // answers to the questions (No once they run out); the plug-in's result.
    int import(host::model& model, const std::string& name, const std::vector<uint8_t>& bytes,
               std::deque<bool> answers = {});

    struct question {
        std::string text, caption;
        UINT type;
    };
    // The message boxes of the last import.
    const std::vector<question>& asked() const { return m_asked; }
    // The texture folder the plug-in prefixes, as it resolves it.
    std::string texture_folder() const;
    const temp_dir& dir() const { return m_dir; }

    int message_box(const char* text, const char* caption, UINT type) override;
    bool file_dialog(const platform::file_dialog_request& request, platform::file_dialog_answer& answer) override;

private:
    temp_dir m_dir;
    std::unique_ptr<host::loaded_plugin> m_plugin;
    platform::desktop* m_previous = nullptr;
    std::string m_open_path;
    std::deque<bool> m_answers;
    std::vector<question> m_asked;
};

}  // namespace brakka
