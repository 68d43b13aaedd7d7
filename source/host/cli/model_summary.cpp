/*
 * Writes a host model out as text in two forms: a line-based summary for people and scripts, and a
 * JSON document laid out for comparing models. The summary walks the meshes, materials, bones,
 * frames and motions in that fixed order. The JSON form builds a tree, adds the motions to it and
 * hands it to write_json, which asks one_line at each level whether a value fits on a single line.
 * Host names are converted from code page 1251 to UTF-8 in both.
 */
#include "model_summary.h"

#include <sstream>

#include "cp1251.h"
#include "model_json.h"

namespace brakka::host {

namespace {

std::string quoted(const std::string& host_text)
{
    return '"' + cp1251_to_utf8(host_text) + '"';
}

const char* plural(size_t n, const char* one, const char* many)
{
    // Only exactly one takes the singular, so zero reads "0 vertices".
    return n == 1 ? one : many;
}

}  // namespace

std::string model_summary(const model& m, const std::vector<material_texture>& textures, const motion_list& motions)
{
    std::ostringstream out;
    out << "meshes: " << m.meshes.size() << '\n';
    for (size_t i = 0; i < m.meshes.size(); ++i) {
        const mesh& me = m.meshes[i];
        out << "  " << i << ' ' << quoted(me.name) << ": " << me.vertices.size() << ' '
            << plural(me.vertices.size(), "vertex", "vertices") << ", " << me.triangles.size() << ' '
            << plural(me.triangles.size(), "triangle", "triangles") << ", ";
        // A negative index means the mesh has no material.
        if (me.material < 0)
            out << "no material\n";
        else
            out << "material " << me.material << '\n';
    }
    out << "materials: " << m.materials.size() << '\n';
    for (size_t i = 0; i < m.materials.size(); ++i) {
        const material& ma = m.materials[i];
        out << "  " << i << ' ' << quoted(ma.name) << ": texture " << quoted(game_texture_name(ma.diffuse_texture));
        // textures runs parallel to the materials by index but may be shorter, or empty as in the
        // default argument, so the size is checked before the entry is read.
        if (i < textures.size() && !textures[i].file.empty())
            out << ", file \"" << textures[i].file << '"';
        out << '\n';
    }
    out << "bones: " << m.bones.size() << '\n';
    for (size_t i = 0; i < m.bones.size(); ++i) {
        const bone& b = m.bones[i];
        out << "  " << i << ' ' << quoted(b.name);
        if (!b.parent.empty())
            out << " (parent " << quoted(b.parent) << ')';
        out << ": " << b.position_keys.size() << ' ' << plural(b.position_keys.size(), "position key", "position keys")
            << ", " << b.rotation_keys.size() << ' ' << plural(b.rotation_keys.size(), "rotation key", "rotation keys")
            << '\n';
    }
    out << "frames: " << m.total_frames << " (current " << m.current_frame << ")\n";
    // Without motions the whole section is left out, so the text ends at the frames line.
    if (!motions.empty()) {
        out << "motions: " << motions.size() << '\n';
        for (size_t i = 0; i < motions.size(); ++i) {
            const motion_view& mo = motions[i];
            out << "  " << i << ' ' << quoted(mo.name) << ": " << mo.frames << ' '
                << plural(size_t(mo.frames), "frame", "frames") << ", ";
            if (mo.bone_part.empty())
                out << "whole body\n";
            else
                out << "bone part " << quoted(mo.bone_part) << '\n';
        }
    }
    return out.str();
}

namespace {

// Small values stay on one line: vectors, index triples, a vertex, a key. Lists of them get
// one element per line, so that a diff of two models shows which vertex or key changed.
bool one_line(const nlohmann::ordered_json& j)
{
    if (j.is_array()) {
        // An array stays on one line if it holds scalars only, whatever its length, or if it has
        // at most four elements that are themselves one-line arrays. [[0, 1], [2, 3]] therefore
        // stays together, while five such pairs get a line each.
        bool scalars = true, short_vectors = j.size() <= 4;
        for (const auto& e : j) {
            scalars = scalars && !e.is_structured();
            short_vectors = short_vectors && e.is_array() && one_line(e);
        }
        return scalars || short_vectors;
    }
    if (j.is_object()) {
        for (const auto& e : j) {
            // An object is broken up as soon as one member is an object or an array that needs
            // several lines; members that are scalars or short arrays leave it on one line.
            if (e.is_object() || (e.is_array() && !one_line(e)))
                return false;
        }
    }
    return true;
}

// Writes j at the current position without indenting its first line, which the caller has already
// done. indent is the column of the line j starts on, and the closing bracket returns to it.
// expand forces this one level onto several lines and is not passed down.
void write_json(std::ostringstream& out, const nlohmann::ordered_json& j, int indent, bool expand)
{
    // Scalars and empty containers go out as the library prints them, so an empty list is []
    // rather than a pair of brackets on two lines.
    if (!j.is_structured() || j.empty()) {
        out << j.dump();
        return;
    }
    bool object = j.is_object();
    if (!expand && one_line(j)) {
        out << (object ? '{' : '[');
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it, first = false) {
            out << (first ? "" : ", ");
            // Dumping the key as a JSON value adds the quotes and escapes any special characters
            // in it.
            if (object)
                out << nlohmann::ordered_json(it.key()).dump() << ": ";
            // The children of a one-line value are one-line values too, so this call stays in the
            // same branch or prints a scalar, and the indent is never used.
            write_json(out, *it, indent, false);
        }
        out << (object ? '}' : ']');
        return;
    }
    std::string inner(size_t(indent + 2), ' ');
    out << (object ? "{\n" : "[\n");
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it, first = false) {
        // The separator goes before each element but the first, which leaves no comma after the
        // last one.
        out << (first ? "" : ",\n") << inner;
        if (object)
            out << nlohmann::ordered_json(it.key()).dump() << ": ";
        write_json(out, *it, indent + 2, false);
    }
    out << '\n' << std::string(size_t(indent), ' ') << (object ? '}' : ']');
}

}  // namespace

std::string model_json_text(const model& m, const motion_list& motions)
{
    std::ostringstream out;
    nlohmann::ordered_json j = to_json(m);
    if (!motions.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // The names are converted here because the JSON library's dump throws on strings that are
        // not valid UTF-8.
        for (const motion_view& mo : motions)
            list.push_back({{"name", cp1251_to_utf8(mo.name)},
                            {"frames", mo.frames},
                            {"bone_part", cp1251_to_utf8(mo.bone_part)}});
        j["motions"] = std::move(list);
    }
    // expand is set for the root so that its fields get a line each even when the model is small
    // enough to fit on one.
    write_json(out, j, 0, true);
    out << '\n';
    return out.str();
}

}  // namespace brakka::host
