// Motions shown beside the host model in a document.
//
// The host model has one timeline. A model file often holds several motions (a game model's
// embedded ones, an editable object's, those of a motion file); each is kept here as the host
// keys the importer's animation rule makes of it, so that a document shows it as a glTF
// animation of its own, named after it, and the summary lists it. They are a view: the host
// model (and so what the plug-ins see) never holds them, unless one is put on its timeline.
//
// In a document they are a buffer view that the root extras name:
// {"brakka_motions": {"format_version": 1, "buffer_view": N}}, holding, little-endian:
//   u32 motion count; per motion: text name, s32 frames, text bone part, u32 bone count; per
//   bone: u32 host bone index, u32 n, n x (f32 frame, 3 x f32 position), u32 n, n x (f32
//   frame, 3 x f32 rotation); a text is u32 length and its bytes (host text, Windows-1251).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ms_model.h"

namespace brakka::host {

struct motion_key {
    float frame = 0;  // host frame, 1 for the motion's first
    vec3 value{};
    bool operator==(const motion_key&) const = default;
};

struct motion_bone_keys {
    size_t bone = 0;  // host bone index
    std::vector<motion_key> position_keys;
    std::vector<motion_key> rotation_keys;
    bool operator==(const motion_bone_keys&) const = default;
};

struct motion_view {
    std::string name;
    int frames = 0;
    std::string bone_part;  // the bone part (or bone) it plays on; empty for the whole body
    std::vector<motion_bone_keys> bones;
    bool operator==(const motion_view&) const = default;
};

using motion_list = std::vector<motion_view>;

// The buffer view's bytes.
std::string motion_list_bytes(const motion_list& motions);
// Reads them back; throws document_error for bytes that are not such a list or name a bone past
// bone_count.
motion_list read_motion_list(std::string_view bytes, size_t bone_count);

// The bones of m with the keys of a motion in place of their own, as the scene shows it.
std::vector<bone> posed_bones(const model& m, const motion_view& motion);

}  // namespace brakka::host
