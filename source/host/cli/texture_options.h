// Where the documents the program writes find the game's textures: --textures DIR, else the
// $game_textures$ folder of the plug-ins' alias file (xray_path.ltx in --root or the program's
// folder) when that folder exists; --no-textures turns both off.
#pragma once

#include <string>
#include <vector>

#include "game_textures.h"
#include "ms_model.h"

namespace CLI {
class App;
}

namespace brakka::host {

struct texture_request {
    std::string folder;  // --textures
    bool none = false;   // --no-textures
};

// Adds --textures and --no-textures to a command that writes documents.
void add_texture_options(CLI::App& command, texture_request& request);

// The textures folder, or empty when there is none or it is turned off. root: --root, or
// empty for the program's folder.
std::string textures_folder(const texture_request& request, const std::string& root);

// The images of the found textures, each warning said on standard error.
document_textures load_document_textures(const std::vector<material_texture>& found, const std::string& folder);

}  // namespace brakka::host
