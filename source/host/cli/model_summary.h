// The short human summary of a host model that `brakka import` and `brakka show` print.
#pragma once

#include <string>
#include <vector>

#include "game_textures.h"
#include "ms_model.h"

namespace brakka::host {

// One line per mesh (vertex and triangle counts, material), per material (its texture as the
// game names it, and the file found for it when `textures` gives one), per bone (parent, key
// counts), then the frames. Names are shown in UTF-8. Scripts read this text: keep its lines
// stable.
std::string model_summary(const model& m, const std::vector<material_texture>& textures = {});

// The whole model as its JSON form, ending in a line feed: lists one element a line, small
// values (vectors, a vertex, a key) on one line.
std::string model_json_text(const model& m);

}  // namespace brakka::host
