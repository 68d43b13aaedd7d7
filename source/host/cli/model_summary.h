// The short human summary of a host model that `brakka import` and `brakka show` print.
#pragma once

#include <string>
#include <vector>

#include "game_textures.h"
#include "motion_view.h"
#include "ms_model.h"

namespace brakka::host {

// One line per mesh (vertex and triangle counts, material), per material (its texture as the
// game names it, and the file found for it when `textures` gives one), per bone (parent, key
// counts), then the frames, then (when there are any) the motions shown beside the model with
// their frame counts and bone parts. Names are shown in UTF-8. Scripts read this text: keep
// its lines stable.
std::string model_summary(const model& m, const std::vector<material_texture>& textures = {},
                          const motion_list& motions = {});

// The whole model as its JSON form, ending in a line feed: lists one element a line, small
// values (vectors, a vertex, a key) on one line. Motions add a last field, "motions": one
// {name, frames, bone_part} each (which `make` reads past).
std::string model_json_text(const model& m, const motion_list& motions = {});

}  // namespace brakka::host
