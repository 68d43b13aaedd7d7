// Model annotations: the engine data that the host model has no fields for, carried in the
// comment texts of the host model, its first mesh, its materials and its bones.
//
// The importer writes them; the exporter and the information tool read them back. Users may
// type these comments in the host by hand, so the reading rules are the contract and the
// writing rules only say what the importer produces. Both live here so that the three
// plug-ins agree on one set of texts.
//
// Writing (importer):
//   model comment        the object's user data, also when empty
//   first mesh comment   the motion references when not empty; otherwise one line per
//                        embedded motion, " " + name + "\r\n" (empty without motions)
//   material comment     game-model mesh:  "texture = " T ".dds\r\nshader = " S
//                        editable surface: "eshader = " E "\n" "cshader = " C "\n"
//                                          "gamemtl = " G "\n" ["two_sided = true"]
//                        detail model:     none
//   bone comment         the bone's game material
//
// Reading (exporter):
//   model comment        the whole text is the user data, when not empty
//   first mesh comment   the whole text is the motion references, when not empty and free
//                        of spaces (the importer's motion list begins with one and is ignored)
//   material comment     skeletal form (models with bones) or static form (without); see
//                        read_material_comment
//   bone comment         the whole text is the game material, when not empty
//
// All searches are plain, case-sensitive substring searches from the start of the text. Texts
// are bytes as stored (Windows-1251 where they hold Russian); nothing here depends on a locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ms_model_lib.h"

namespace brakka {

class xr_object;
class xr_surface;

// ---- Writing -----------------------------------------------------------------------------

// The model comment of a game model: its user data.
std::string model_comment_text(const xr_object& object);
// The comment of the host mesh at index 0: the motion references, else the motion list.
std::string first_mesh_comment_text(const xr_object& object);
// The material comment of a game-model mesh, from its texture and engine shader names.
std::string ogf_material_comment_text(std::string_view texture, std::string_view shader);
// The material comment of an editable-object surface (bare line feeds).
std::string surface_material_comment_text(const xr_surface& surface);

// Writes the bone, model and first-mesh comments for an imported game model, in this order:
// every host bone whose name is the name of a bone of the object gets that bone's game
// material (the first bone of the name, when the object repeats one); the model comment gets
// the user data; the mesh at index 0, if the model has one, gets first_mesh_comment_text.
void write_object_annotations(msModel* model, const xr_object& object);

// ---- Reading -----------------------------------------------------------------------------

// What a material comment says about a surface. Fields left empty are not given by the text;
// the surface keeps its defaults for them.
struct material_annotation {
    std::optional<std::string> eshader;
    std::optional<std::string> cshader;
    std::optional<std::string> gamemtl;
    bool two_sided = false;

    // Sets the given fields, and the two-sided flag when the text asked for it (an already
    // two-sided surface stays so).
    void apply(xr_surface& surface) const;
};

// Skeletal form (the model has bones):
//   1. If the text holds "two_sided": two-sided when it also holds "two_sided = true"; then
//      the text is cut in front of the first "two_sided", two characters earlier, which drops
//      the line break before it (cut to nothing when "two_sided" starts the text).
//   2. The engine shader is everything after the first "shader = " of the cut text.
//   3. No shader for the compiler, no game material: the skeletal defaults stay.
// Static form (no bones): "eshader = " E "\r\ncshader = " C "\r\ngamemtl = " G, optionally
// followed by "\r\ntwo_sided" and anything. E runs from the first "eshader = " to the first
// "\r\ncshader = ", C from there to the first "\r\ngamemtl = ", G from there to the first
// "\r\ntwo_sided" or to the end. A field whose key or closing key is missing, or whose closing
// key comes before its start, is not given. Two-sided when "two_sided = true" occurs anywhere.
material_annotation read_material_comment(std::string_view text, bool skeletal);

// The object's user data from the model comment: the whole text, when not empty.
std::optional<std::string> user_data_from_comment(std::string_view text);
// The object's motion references from the first mesh's comment: the whole text, when not
// empty and free of space characters.
std::optional<std::string> motion_refs_from_comment(std::string_view text);
// A bone's game material from its comment: the whole text, when not empty.
std::optional<std::string> bone_gamemtl_from_comment(std::string_view text);

// ---- Host comments -----------------------------------------------------------------------

// The whole comment of a host element (empty for a null handle or no comment). Read the way
// the host hands it out: its length first, then that many characters.
std::string host_comment(msModel* model);
std::string host_comment(msMesh* mesh);
std::string host_comment(msMaterial* material);
std::string host_comment(msBone* bone);

}  // namespace brakka
