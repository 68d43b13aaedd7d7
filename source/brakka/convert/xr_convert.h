// Conversion on the library's own model: a game model (.ogf v3 or v4, .dm) or an editable object
// (.object) is loaded into an xr_object, given the motions of motion files, and saved as an
// .object, a bone list (.bones), a motion list (.skls) or one motion (.skl). No host model is
// involved, so every value both formats hold comes through.
//
// Contract.
// - Paths go to the library's file system as they are (Windows-style paths work as everywhere in
//   the library). The kind of a file is picked by its extension, in any letter case.
// - load_model_file: an .ogf (either version) or .dm loads as its game model class (xr_ogf,
//   xr_dm) with its editable meshes built (to_editable); an .object loads as an xr_object. The
//   joint blocks stay as the file stores them (compiled models keep theirs in the compiled form;
//   turn_joint_limits gives the editor's). On failure: null and a reason in words (the library's
//   own lines on the standard error stream say more).
// - add_motion_file: the motions of an .omf, .skls or .skl are added to the model, a motion of a
//   name the model has already taking that one's place (else appended). Every bone a
//   motion animates must be a bone of the model, matched by name; otherwise nothing changes and the
//   reason names the first missing bone. A motion bound to one bone (flag_fx) is bound to the
//   model's bone of that name. The bone parts (partitions) of an .omf become the model's when it
//   has none.
// - turn_joint_limits: a compiled model stores each axis's rotation limits as (-max, -min) of
//   the values an editable object keeps; this turns every bone's limits into the editable form
//   (min = -stored max, max = -stored min). Nothing else of the joint block changes. Apply it
//   once, to a model loaded from a game model, before saving an .object or a bone list.
// - save_model_file writes one file atomically (xr_file_system::write_file): the target is either
//   the new file whole or as it was. An .skl needs the motion to write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xr_object.h"

namespace brakka {

class xr_skl_motion;

// The formats a conversion writes.
enum class xr_convert_format {
    object,  // the whole editable object
    bones,   // bone list with partitions
    skls,    // every motion
    skl,     // one motion
};

// The format named by a path's extension (".object", ".bones", ".skls", ".skl", any letter
// case), or none.
std::optional<xr_convert_format> convert_format_of_path(const std::string& path);
// The format named by a word ("object", "bones", "skls", "skl"), or none.
std::optional<xr_convert_format> convert_format_of_name(const std::string& name);
// The extension of a format, with its dot.
const char* convert_format_extension(xr_convert_format format);

// Whether the path names a model file load_model_file reads (.ogf, .dm, .object).
bool is_model_file(const std::string& path);
// Whether the path names a motion file add_motion_file reads (.omf, .skls, .skl).
bool is_motion_file(const std::string& path);

std::unique_ptr<xr_object> load_model_file(const std::string& path, std::string& reason);

bool add_motion_file(xr_object& model, const std::string& path, std::string& reason);

// Whether the model came from a compiled game model (.ogf, .dm), whose joint limits are stored
// in the compiled form.
bool is_game_model(const xr_object& model);

void turn_joint_limits(xr_object& model);

// The motion an .skl output holds: the one named (none such: null, the reason lists the
// model's motions), else the model's only motion (none, or several: null and a reason listing
// them).
const xr_skl_motion* pick_skl_motion(const xr_object& model, const std::string& name, std::string& reason);

// A motion name that can name a file in a folder: not empty, not "." or "..", no path separator,
// drive colon or control character. Names from files are outside input; a name that is not
// plain would write outside the folder it is meant for.
bool is_plain_file_name(const std::string& name);

// Writes the model (or, for skl, motion) in the format to path; false and a reason in words
// when it cannot be written (the target is then as it was).
bool save_model_file(const xr_object& model, xr_convert_format format, const xr_skl_motion* motion,
                     const std::string& path, std::string& reason);

}  // namespace brakka
