// The game's textures in documents: each material's texture named as the game names it, found
// in the game's unpacked textures folder, and its top level embedded as a PNG image.
//
// A host material's diffuse texture path is what the importer made of the game's name: the
// $game_textures$ folder, the name and ".dds" (or the name alone for an editable object's
// surface). The game's name is the part after the first folder named "textures\" in any case
// (when there is one) without a ".dds" extension: act\act_body. Its file is that name plus
// ".dds" below the textures folder, each element matched exactly first and then ignoring ASCII
// case (the first such entry in byte order), as game folders unpacked on Linux come in mixed
// case. A name that would leave the folder (an absolute path, a ".." element) is never looked
// up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ms_model.h"

namespace brakka::host {

// One image of a document: the game's texture name (host text) and its PNG file.
struct document_image {
    std::string name;
    std::string png;
};

// The images of a document and which material shows which (-1: none, or past the images).
// Empty: a document without images.
struct document_textures {
    std::vector<document_image> images;
    std::vector<int> material_images;

    int image_of(size_t material) const { return material < material_images.size() ? material_images[material] : -1; }
};

// The game's texture name of a diffuse texture path; empty for an empty path.
std::string game_texture_name(std::string_view diffuse_texture);

// The file of a game texture name (".dds" appended) below folder, or empty when there is none.
std::string find_texture_file(const std::string& folder, std::string_view game_name);

// A folder named in Windows form (an alias: `\` or `/` separators, a leading drive standing for
// the root), found element by element as texture files are; empty when it is no folder.
std::string find_windows_folder(std::string_view path);

// Each material's game texture name and the file found for it (empty when none was, or when
// folder is empty).
struct material_texture {
    std::string name;
    std::string file;
};
std::vector<material_texture> find_material_textures(const model& m, const std::string& folder);

// The images of the found files: each file decoded once and written as PNG, materials of the
// same name sharing it. A texture that is missing, damaged or of a kind that is not read adds
// one line to warnings ("texture act\act_body: ...") and no image.
document_textures load_textures(const std::vector<material_texture>& textures, const std::string& folder,
                                std::vector<std::string>& warnings);

}  // namespace brakka::host
