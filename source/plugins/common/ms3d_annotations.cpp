/*
 * Turns engine data into the comment texts of host elements, and takes those texts apart again
 * into optional values. On the way in, write_object_annotations pairs host bones with the object's
 * bones by name, so the host bones have to exist and carry their names before it runs. On the way
 * out, host_comment fetches a raw text, the reading functions split it, and
 * material_annotation::apply changes only the surface fields that the text gave. An empty optional
 * means "not given", which differs from a given but empty string.
 */
#include "ms3d_annotations.h"

#include <climits>
#include <unordered_map>
#include <vector>

#include "xr_bone.h"
#include "xr_object.h"
#include "xr_skl_motion.h"
#include "xr_surface.h"

namespace brakka {

// ---- Writing -----------------------------------------------------------------------------

std::string model_comment_text(const xr_object& object)
{
    return object.user_data();
}

// With motions "idle" and "run" and no references the text is " idle\r\n run\r\n";
// motion_refs_from_comment rejects it because of the spaces.
std::string first_mesh_comment_text(const xr_object& object)
{
    if (!object.motion_refs().empty())
        return object.motion_refs();
    // The leading space marks the list as the importer's own: the exporter does not take it
    // for motion references.
    std::string text;
    for (const auto& motion : object.motions()) {
        text += ' ';
        text += motion->name();
        text += "\r\n";
    }
    return text;
}

// The shader has to stay last: read_skeletal_form takes everything behind the first "shader = " as
// its value, line breaks included.
std::string ogf_material_comment_text(std::string_view texture, std::string_view shader)
{
    std::string text = "texture = ";
    text += texture;
    text += ".dds\r\nshader = ";
    text += shader;
    return text;
}

std::string surface_material_comment_text(const xr_surface& surface)
{
    std::string text = "eshader = " + surface.eshader() + "\n";
    text += "cshader = " + surface.cshader() + "\n";
    text += "gamemtl = " + surface.gamemtl() + "\n";
    // Bit 0 of the flags is the two-sided one. Its line comes last and has no line break.
    if (surface.flags() & 1)
        text += "two_sided = true";
    return text;
}

void write_object_annotations(msModel* model, const xr_object& object)
{
    if (model == nullptr)
        return;
    // The keys are views and not copies, so the names behind them must stay unchanged until the
    // loop below is done.
    std::unordered_map<std::string_view, const xr_bone*> by_name;
    for (const auto& bone : object.bones())
        by_name.try_emplace(bone->name(), bone.get());
    const int bone_count = msModel_GetBoneCount(model);
    for (int i = 0; i < bone_count; ++i) {
        msBone* host_bone = msModel_GetBoneAt(model, i);
        if (host_bone == nullptr)
            continue;
        char name[256];
        msBone_GetName(host_bone, name, sizeof(name));
        // The host leaves a name that fills the buffer unterminated, and the lookup below needs an
        // end.
        name[sizeof(name) - 1] = '\0';
        auto found = by_name.find(name);
        if (found != by_name.end())
            msBone_SetComment(host_bone, found->second->gamemtl().c_str());
    }
    msModel_SetComment(model, model_comment_text(object).c_str());
    if (msMesh* first = msModel_GetMeshAt(model, 0))
        msMesh_SetComment(first, first_mesh_comment_text(object).c_str());
}

// ---- Reading -----------------------------------------------------------------------------

void material_annotation::apply(xr_surface& surface) const
{
    // A value that is given but empty still replaces the surface's own: a skeletal text ending
    // right after "shader = " sets an empty engine shader.
    if (eshader)
        surface.eshader() = *eshader;
    if (cshader)
        surface.cshader() = *cshader;
    if (gamemtl)
        surface.gamemtl() = *gamemtl;
    if (two_sided)
        surface.set_two_sided(true);
}

namespace {

// The text after the first `key` to the end, or nothing without the key.
std::optional<std::string> after(std::string_view text, std::string_view key)
{
    const size_t start = text.find(key);
    if (start == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(start + key.size()));
}

// The text between the first `key` and the first `closing`, both searched from the start of
// the text. Nothing when either is missing or they are out of order.
std::optional<std::string> between(std::string_view text, std::string_view key, std::string_view closing)
{
    const size_t start = text.find(key);
    if (start == std::string_view::npos)
        return std::nullopt;
    const size_t begin = start + key.size();
    // Not searched from `begin`: a closing key in front of the value gives nothing, even if a
    // second one follows it. For "eshader = a\r\ncshader = b" the value begins at 10 and the
    // closing key is found at 11, which gives "a". When both positions are equal the result is an
    // empty string, not nothing.
    const size_t end = text.find(closing);
    if (end == std::string_view::npos || end < begin)
        return std::nullopt;
    return std::string(text.substr(begin, end - begin));
}

material_annotation read_skeletal_form(std::string_view text)
{
    material_annotation a;
    const size_t p = text.find("two_sided");
    if (p != std::string_view::npos) {
        // Has to be read before the cut below, which removes the words searched for here.
        a.two_sided = text.find("two_sided = true") != std::string_view::npos;
        // Two characters back drops the "\r\n" in front of the key; a key at the very start
        // leaves nothing.
        text = text.substr(0, p >= 2 ? p - 2 : 0);
    }
    // The key also matches inside "eshader = ", as the search knows no word limits. From "shader =
    // s\r\ntwo_sided = true" the cut has left "shader = s", so the value is "s".
    a.eshader = after(text, "shader = ");
    return a;
}

material_annotation read_static_form(std::string_view text)
{
    material_annotation a;
    // Each key with its line break also closes the field before it, so a missing line costs two
    // fields. "eshader = a\r\ncshader = b" gives the engine shader "a" but no compiler shader,
    // since no game material line closes it.
    a.eshader = between(text, "eshader = ", "\r\ncshader = ");
    a.cshader = between(text, "\r\ncshader = ", "\r\ngamemtl = ");
    // The closing key is chosen by its presence anywhere in the text. If it stands in front of the
    // game material, that field is not given, rather than read to the end.
    if (text.find("\r\ntwo_sided") != std::string_view::npos)
        a.gamemtl = between(text, "\r\ngamemtl = ", "\r\ntwo_sided");
    else
        a.gamemtl = after(text, "\r\ngamemtl = ");
    a.two_sided = text.find("two_sided = true") != std::string_view::npos;
    return a;
}

std::optional<std::string> whole_unless_empty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

}  // namespace

material_annotation read_material_comment(std::string_view text, bool skeletal)
{
    return skeletal ? read_skeletal_form(text) : read_static_form(text);
}

std::optional<std::string> user_data_from_comment(std::string_view text)
{
    return whole_unless_empty(text);
}

std::optional<std::string> motion_refs_from_comment(std::string_view text)
{
    if (text.find(' ') != std::string_view::npos)
        return std::nullopt;
    return whole_unless_empty(text);
}

std::optional<std::string> bone_gamemtl_from_comment(std::string_view text)
{
    return whole_unless_empty(text);
}

// ---- Host comments -----------------------------------------------------------------------

namespace {

// Asks the host twice through the same getter: a null buffer of size 0 yields the length, the
// second call the characters. The host is told the length without the extra byte, so that byte
// stays zero.
template <typename Handle> std::string read_comment(Handle* handle, int (*get)(Handle*, char*, int))
{
    if (handle == nullptr)
        return {};
    const int length = get(handle, nullptr, 0);
    if (length <= 0)
        return {};
    // Zero-filled, so that a host that copies less than it announced still ends the text.
    std::vector<char> buffer(size_t(length) + 1, '\0');
    get(handle, buffer.data(), length);
    // Built up to the first zero, so unused bytes at the end of the buffer do not become part of
    // the text.
    return std::string(buffer.data());
}

}  // namespace

std::string host_comment(msModel* model)
{
    return read_comment(model, msModel_GetComment);
}
std::string host_comment(msMesh* mesh)
{
    return read_comment(mesh, msMesh_GetComment);
}
std::string host_comment(msMaterial* material)
{
    return read_comment(material, msMaterial_GetComment);
}
std::string host_comment(msBone* bone)
{
    return read_comment(bone, msBone_GetComment);
}

}  // namespace brakka
