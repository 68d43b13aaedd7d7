/*
 * Writes a host model as JSON and reads it back, checking as it goes. Reading runs down from
 * from_json: each reader gets a value and the place it stands at, object_fields refuses names it
 * does not know and hands over the fields that are there, and fail throws with the place spelt
 * out. Fields left out keep the defaults of the model's types. Lists that others index are read
 * first: materials before meshes, vertices and normals before triangles. Writing goes through the
 * same records and gives floats a form that reads back to the same bits.
 */
#include "model_json.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cp1251.h"

namespace brakka::host {

namespace {

using json = nlohmann::ordered_json;

// ---- floats ---------------------------------------------------------------------------------

// Doubles from here on round to infinity as floats; below it, to at most the largest float.
constexpr double float_overflow = 0x1.ffffffp127;

// A double within float range as the float it rounds to (a plain conversion of a double
// beyond the largest float is undefined, even where it would round down to it).
float to_float(double d)
{
    // Between the largest float and float_overflow the result is the largest float. Callers rule
    // out anything from float_overflow on first, since this would turn that into the largest float
    // too.
    constexpr double largest = std::numeric_limits<float>::max();
    if (d > largest)
        return std::numeric_limits<float>::max();
    if (d < -largest)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

uint32_t bits_of(float f)
{
    return std::bit_cast<uint32_t>(f);
}

json float_to_json(float f)
{
    // JSON has no NaN, so its bits go out as text, which parse_nan takes apart again: 0x7fc00000
    // becomes "nan:7fc00000".
    if (std::isnan(f)) {
        char text[16];
        std::snprintf(text, sizeof text, "nan:%08x", unsigned(bits_of(f)));
        return text;
    }
    if (std::isinf(f))
        return f > 0 ? "inf" : "-inf";
    // The shortest decimal for the float, stored as the double that decimal reads as, so that
    // the JSON text shows the short form. A reader rounds that double once more, to float;
    // where that second rounding could land elsewhere, the exact double is stored instead.
    char text[64];
    // For the float nearest 0.1 this prints "0.1", where the exact double would show as
    // 0.10000000149011612.
    std::to_chars_result printed = std::to_chars(text, text + sizeof text, f);
    double shortest = 0;
    std::from_chars_result read = std::from_chars(text, printed.ptr, shortest);
    // The largest float prints as 3.4028235e+38, a little above its true value; it passes because
    // that is below float_overflow and to_float brings it back down. The limit must be tested
    // before to_float is called.
    if (printed.ec == std::errc() && read.ec == std::errc() && std::abs(shortest) < float_overflow &&
        bits_of(to_float(shortest)) == bits_of(f))
        return shortest;
    return double(f);
}

// ---- where a value stands, for messages -----------------------------------------------------

// A path built only when it is reported: "meshes[0].vertices[3].position".
struct where {
    // Points at a place higher up the call chain, usually a local or temporary there, so a place
    // must not outlive the one it came from. Null marks the root.
    const where* parent = nullptr;
    const char* key = nullptr;  // a field, or null for an array entry
    size_t index = 0;

    where field(const char* name) const { return {this, name, 0}; }
    where item(size_t i) const { return {this, nullptr, i}; }

    // Runs up to the root and adds its own part on the way back: "meshes", then "meshes[0]", then
    // "meshes[0].name". The root's empty text keeps a dot from leading the path.
    std::string text() const
    {
        if (!parent)
            return "";
        std::string head = parent->text();
        if (key)
            return head.empty() ? std::string(key) : head + "." + key;
        return head + "[" + std::to_string(index) + "]";
    }
};

// Marked noreturn, so a reader can end in a call to it without returning a value. An error at the
// root itself has no path and is reported as "host model".
[[noreturn]] void fail(const where& at, const std::string& what)
{
    std::string path = at.text();
    throw std::runtime_error((path.empty() ? std::string("host model") : path) + ": " + what);
}

// ---- reading values -------------------------------------------------------------------------

bool parse_nan(std::string_view text, uint32_t& bits)
{
    static constexpr std::string_view prefix = "nan:";
    if (text.size() != prefix.size() + 8 || text.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view digits = text.substr(prefix.size());
    std::from_chars_result r = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    // Eight hexadecimal digits fit 32 bits, so only a wrong character can stop the conversion
    // early; the error code or the end pointer shows it, the latter for "nan:7fc0000g".
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

float read_float(const json& v, const where& at)
{
    if (v.is_number()) {
        double d = v.get<double>();
        // Written as a negation so that a NaN or infinite double, for which the comparison is
        // false, is refused as well.
        if (!(std::abs(d) < float_overflow))
            fail(at, "number beyond the float range (" + v.dump() + ")");
        return to_float(d);
    }
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        if (text == "inf")
            return std::numeric_limits<float>::infinity();
        if (text == "-inf")
            return -std::numeric_limits<float>::infinity();
        uint32_t bits = 0;
        if (parse_nan(text, bits)) {
            float f = std::bit_cast<float>(bits);
            // Eight digits can also spell an ordinary number: 3f800000 is 1.0 and is refused here.
            if (!std::isnan(f))
                fail(at, "\"" + text + "\" is not the bit pattern of a NaN");
            return f;
        }
    }
    fail(at, "expected a number (or \"inf\", \"-inf\", \"nan:\" and 8 hexadecimal digits)");
}

template <size_t n> std::array<float, n> read_floats(const json& v, const where& at)
{
    if (!v.is_array() || v.size() != n)
        fail(at, "expected " + std::to_string(n) + " numbers");
    std::array<float, n> out{};
    for (size_t i = 0; i < n; ++i)
        out[i] = read_float(v[i], at.item(i));
    return out;
}

long long read_integer(const json& v, const where& at, long long least, long long most)
{
    // A number written with a fraction or exponent, such as 3.0, is held as a float and refused,
    // though its value is whole.
    if (!v.is_number_integer())
        fail(at, "expected an integer");
    bool in_range;
    long long value = 0;
    // The parser holds non-negative integers as unsigned, up to 2^64 - 1. They are compared as
    // unsigned, since as signed the upper half would turn negative. least is not tested here, so
    // this needs least <= 0 <= most, which both read_int and read_index keep.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        in_range = u <= uint64_t(most);
        value = in_range ? static_cast<long long>(u) : 0;
    } else {
        value = v.get<int64_t>();
        in_range = value >= least && value <= most;
    }
    if (!in_range)
        fail(at,
             "integer " + v.dump() + " out of range (" + std::to_string(least) + " to " + std::to_string(most) + ")");
    return value;
}

int read_int(const json& v, const where& at)
{
    return int(read_integer(v, at, INT_MIN, INT_MAX));
}

template <size_t n> std::array<int, n> read_ints(const json& v, const where& at)
{
    if (!v.is_array() || v.size() != n)
        fail(at, "expected " + std::to_string(n) + " integers");
    std::array<int, n> out{};
    for (size_t i = 0; i < n; ++i)
        out[i] = read_int(v[i], at.item(i));
    return out;
}

std::string read_text(const json& v, const where& at)
{
    if (!v.is_string())
        fail(at, "expected a string");
    // The converter is not told where the text stands, so its error is caught and thrown again
    // with the path in front.
    try {
        return utf8_to_cp1251(v.get_ref<const std::string&>());
    } catch (const cp1251_error& e) {
        fail(at, e.what());
    }
}

// An array of entries, each read by the caller. The host counts in ints.
const json& read_list(const json& v, const where& at)
{
    if (!v.is_array())
        fail(at, "expected an array");
    if (v.size() > size_t(INT_MAX))
        fail(at, "more than " + std::to_string(INT_MAX) + " entries");
    return v;
}

// The fields of one object: unknown names are refused, so that a misspelt field is not
// silently replaced by its default.
class object_fields {
public:
    // Looks at every key before any field is read. Only references are kept, so v and at must
    // outlive this object. A name asked for with get must be listed here as well, or documents
    // that hold it are refused.
    object_fields(const json& v, const where& at, std::initializer_list<const char*> names) : m_value(v), m_at(at)
    {
        if (!v.is_object())
            fail(at, "expected an object");
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool known = false;
            for (const char* name : names)
                known = known || it.key() == name;
            if (!known) {
                // A place stores only the pointer, so the name needs a string that lives until
                // fail has built its message.
                std::string key = it.key();
                fail(at.field(key.c_str()), "unknown field");
            }
        }
    }

    // Calls read (value, where) when the field is there.
    template <typename Read> void get(const char* name, Read read) const
    {
        // The order of the get calls, not that of the document, decides what is read first, so a
        // reader can rely on fields it got earlier. A missing field leaves its target untouched.
        auto found = m_value.find(name);
        if (found != m_value.end())
            read(*found, m_at.field(name));
    }

private:
    const json& m_value;
    const where& m_at;
};

// A triangle's index into its mesh's vertices or normals. A mesh that has none leaves them 0.
struct indexed_list {
    // The size at the time of the call, so the list itself must be read by then.
    size_t count;
    const char* one;
    const char* many;
};

uint16_t read_index(const json& v, const where& at, const indexed_list& list)
{
    uint16_t index = uint16_t(read_integer(v, at, 0, UINT16_MAX));
    // With 3 normals the indices 0 to 2 pass and 3 fails; with none, only 0 passes. The cast above
    // loses nothing because read_integer has refused anything over 65535; otherwise 65536 would
    // wrap to 0.
    if (list.count == 0 ? index != 0 : index >= list.count)
        fail(at, std::string(list.one) + " " + std::to_string(index) + " does not exist (the mesh has " +
                     std::to_string(list.count) + " " + (list.count == 1 ? list.one : list.many) + ")");
    return index;
}

std::array<uint16_t, 3> read_indices(const json& v, const where& at, const indexed_list& list)
{
    if (!v.is_array() || v.size() != 3)
        fail(at, "expected 3 indices");
    std::array<uint16_t, 3> out{};
    for (size_t i = 0; i < 3; ++i)
        out[i] = read_index(v[i], at.item(i), list);
    return out;
}

template <size_t n> std::array<std::array<float, n>, 3> read_corners(const json& v, const where& at)
{
    // The outer array is always the triangle's three corners; n is the size of each, 2 for texture
    // coordinates and 3 for normals.
    if (!v.is_array() || v.size() != 3)
        fail(at, "expected 3 corners");
    std::array<std::array<float, n>, 3> out{};
    for (size_t i = 0; i < 3; ++i)
        out[i] = read_floats<n>(v[i], at.item(i));
    return out;
}

// ---- the records ----------------------------------------------------------------------------

material read_material(const json& v, const where& at)
{
    material out;
    object_fields f(v, at, {"name", "diffuse_texture", "comment"});
    f.get("name", [&](const json& x, const where& w) { out.name = read_text(x, w); });
    f.get("diffuse_texture", [&](const json& x, const where& w) { out.diffuse_texture = read_text(x, w); });
    f.get("comment", [&](const json& x, const where& w) { out.comment = read_text(x, w); });
    return out;
}

vertex read_vertex(const json& v, const where& at)
{
    vertex out;
    object_fields f(v, at, {"position", "texcoord", "bone", "bones", "weights"});
    f.get("position", [&](const json& x, const where& w) { out.position = read_floats<3>(x, w); });
    f.get("texcoord", [&](const json& x, const where& w) { out.texcoord = read_floats<2>(x, w); });
    f.get("bone", [&](const json& x, const where& w) { out.bone = read_int(x, w); });
    f.get("bones", [&](const json& x, const where& w) { out.bones = read_ints<3>(x, w); });
    f.get("weights", [&](const json& x, const where& w) { out.weights = read_ints<3>(x, w); });
    return out;
}

void read_triangle(const json& v, const where& at, const mesh& owner, triangle& out)
{
    object_fields f(v, at, {"vertices", "normals", "smoothing_group", "texcoords", "corner_normals"});
    f.get("vertices", [&](const json& x, const where& w) {
        out.vertices = read_indices(x, w, {owner.vertices.size(), "vertex", "vertices"});
    });
    f.get("normals", [&](const json& x, const where& w) {
        out.normals = read_indices(x, w, {owner.normals.size(), "normal", "normals"});
    });
    f.get("smoothing_group", [&](const json& x, const where& w) { out.smoothing_group = read_int(x, w); });
    f.get("texcoords", [&](const json& x, const where& w) { out.texcoords = read_corners<2>(x, w); });
    f.get("corner_normals", [&](const json& x, const where& w) {
        // All three corners are read before the first is set, so an error in the last one is
        // thrown with none of them stored.
        const std::array<vec3, 3> corners = read_corners<3>(x, w);
        for (size_t c = 0; c != 3; ++c)
            out.set_corner_normal(c, corners[c]);
    });
}

// Filled in place, so that its triangles' owner is the mesh where it stays.
void read_mesh(const json& v, const where& at, size_t material_count, mesh& out)
{
    object_fields f(v, at, {"name", "material", "comment", "vertices", "normals", "triangles"});
    f.get("name", [&](const json& x, const where& w) { out.name = read_text(x, w); });
    f.get("material", [&](const json& x, const where& w) {
        out.material = read_int(x, w);
        // With 2 materials, -1, 0 and 1 pass while 2 and -2 fail. The sign is tested before the
        // cast, which would turn a negative index into a huge one.
        if (out.material < -1 || (out.material >= 0 && size_t(out.material) >= material_count))
            fail(w, "material " + std::to_string(out.material) + " does not exist (the model has " +
                        std::to_string(material_count) + (material_count == 1 ? " material" : " materials") +
                        "; -1 for none)");
    });
    f.get("comment", [&](const json& x, const where& w) { out.comment = read_text(x, w); });
    // Vertices and normals first: the triangles' indices are checked against them.
    f.get("vertices", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        for (size_t i = 0; i < list.size(); ++i)
            out.vertices.push_back(read_vertex(list[i], w.item(i)));
    });
    f.get("normals", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        for (size_t i = 0; i < list.size(); ++i)
            out.normals.push_back(read_floats<3>(list[i], w.item(i)));
    });
    f.get("triangles", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        for (size_t i = 0; i < list.size(); ++i)
            read_triangle(list[i], w.item(i), out, out.add_triangle());
    });
}

// The member pointer selects the array to fill, so position and rotation keys share one reader;
// both types need an fTime. Keys stay in the document's order, unsorted.
template <typename Key> void read_keys(const json& v, const where& at, std::deque<Key>& out, float (Key::*value)[3])
{
    const json& list = read_list(v, at);
    for (size_t i = 0; i < list.size(); ++i) {
        where w = at.item(i);
        // The braces zero the key, so a missing "frame" or "value" is 0 and not whatever the
        // memory held.
        Key k{};
        object_fields f(list[i], w, {"frame", "value"});
        f.get("frame", [&](const json& x, const where& wf) { k.fTime = read_float(x, wf); });
        f.get("value", [&](const json& x, const where& wv) {
            vec3 values = read_floats<3>(x, wv);
            std::copy(values.begin(), values.end(), k.*value);
        });
        out.push_back(k);
    }
}

bone read_bone(const json& v, const where& at)
{
    bone out;
    object_fields f(v, at, {"name", "parent", "position", "rotation", "comment", "position_keys", "rotation_keys"});
    f.get("name", [&](const json& x, const where& w) { out.name = read_text(x, w); });
    // The parent is kept as a name and not looked up, so a bone may stand before its parent in the
    // list.
    f.get("parent", [&](const json& x, const where& w) { out.parent = read_text(x, w); });
    f.get("position", [&](const json& x, const where& w) { out.position = read_floats<3>(x, w); });
    f.get("rotation", [&](const json& x, const where& w) { out.rotation = read_floats<3>(x, w); });
    f.get("comment", [&](const json& x, const where& w) { out.comment = read_text(x, w); });
    f.get("position_keys",
          [&](const json& x, const where& w) { read_keys(x, w, out.position_keys, &msPositionKey::Position); });
    f.get("rotation_keys",
          [&](const json& x, const where& w) { read_keys(x, w, out.rotation_keys, &msRotationKey::Rotation); });
    return out;
}

// ---- writing --------------------------------------------------------------------------------

template <size_t n> json floats_to_json(const std::array<float, n>& values)
{
    json out = json::array();
    for (float f : values)
        out.push_back(float_to_json(f));
    return out;
}

json floats_to_json(const float (&values)[3])
{
    return json::array({float_to_json(values[0]), float_to_json(values[1]), float_to_json(values[2])});
}

template <typename T, size_t n> json ints_to_json(const std::array<T, n>& values)
{
    json out = json::array();
    for (T v : values)
        out.push_back(v);
    return out;
}

json text_to_json(const std::string& host_text)
{
    // The JSON library holds strings as UTF-8 and throws when dumping bytes that are not, so host
    // text cannot go in as it is; read_text converts back.
    return cp1251_to_utf8(host_text);
}

template <typename Key> json keys_to_json(const std::deque<Key>& keys, const float (Key::*value)[3])
{
    // Made an array from the start: a default json value is null, and an empty list has to come
    // out as [] for read_list to take it.
    json out = json::array();
    for (const Key& k : keys) {
        json entry = json::object();
        entry["frame"] = float_to_json(k.fTime);
        entry["value"] = floats_to_json(k.*value);
        out.push_back(std::move(entry));
    }
    return out;
}

json mesh_to_json(const mesh& me)
{
    // An ordered object keeps the order of assignment, so the fields come out in the sequence
    // written here.
    json out = json::object();
    out["name"] = text_to_json(me.name);
    out["material"] = me.material;
    out["comment"] = text_to_json(me.comment);
    json vertices = json::array();
    for (const vertex& v : me.vertices) {
        json entry = json::object();
        entry["position"] = floats_to_json(v.position);
        entry["texcoord"] = floats_to_json(v.texcoord);
        entry["bone"] = v.bone;
        entry["bones"] = ints_to_json(v.bones);
        entry["weights"] = ints_to_json(v.weights);
        vertices.push_back(std::move(entry));
    }
    out["vertices"] = std::move(vertices);
    json normals = json::array();
    for (const vec3& n : me.normals)
        normals.push_back(floats_to_json(n));
    out["normals"] = std::move(normals);
    json triangles = json::array();
    for (const triangle& t : me.triangles) {
        json entry = json::object();
        entry["vertices"] = ints_to_json(t.vertices);
        entry["normals"] = ints_to_json(t.normals);
        entry["smoothing_group"] = t.smoothing_group;
        json texcoords = json::array();
        for (const vec2& uv : t.texcoords)
            texcoords.push_back(floats_to_json(uv));
        entry["texcoords"] = std::move(texcoords);
        json corner_normals = json::array();
        for (size_t c = 0; c != 3; ++c)
            corner_normals.push_back(floats_to_json(t.corner_normal(c)));
        entry["corner_normals"] = std::move(corner_normals);
        triangles.push_back(std::move(entry));
    }
    out["triangles"] = std::move(triangles);
    return out;
}

json bone_to_json(const bone& b)
{
    json out = json::object();
    out["name"] = text_to_json(b.name);
    out["parent"] = text_to_json(b.parent);
    out["position"] = floats_to_json(b.position);
    out["rotation"] = floats_to_json(b.rotation);
    out["comment"] = text_to_json(b.comment);
    out["position_keys"] = keys_to_json(b.position_keys, &msPositionKey::Position);
    out["rotation_keys"] = keys_to_json(b.rotation_keys, &msRotationKey::Rotation);
    return out;
}

}  // namespace

json to_json(const model& m)
{
    // Every field is written, even one at its default, and indices go out as they stand. A mesh
    // that names a missing material is written all the same, and from_json refuses it; check_names
    // finds such a model beforehand.
    json out = json::object();
    out["comment"] = text_to_json(m.comment);
    out["total_frames"] = m.total_frames;
    out["current_frame"] = m.current_frame;
    json materials = json::array();
    for (const material& ma : m.materials) {
        json entry = json::object();
        entry["name"] = text_to_json(ma.name);
        entry["diffuse_texture"] = text_to_json(ma.diffuse_texture);
        entry["comment"] = text_to_json(ma.comment);
        materials.push_back(std::move(entry));
    }
    out["materials"] = std::move(materials);
    json meshes = json::array();
    for (const mesh& me : m.meshes)
        meshes.push_back(mesh_to_json(me));
    out["meshes"] = std::move(meshes);
    json bones = json::array();
    for (const bone& b : m.bones)
        bones.push_back(bone_to_json(b));
    out["bones"] = std::move(bones);
    return out;
}

model from_json(const json& j)
{
    // Filled step by step and returned only at the end: an exception drops it, so the caller gets
    // a whole model or none.
    model out;
    where root;
    // "motions" lists the motions a document shows beside the model (`show --json` prints it); they
    // are a view of the files the model came from, not part of the host model, so it is read
    // past.
    object_fields f(j, root, {"comment", "total_frames", "current_frame", "materials", "meshes", "bones", "motions"});
    f.get("comment", [&](const json& x, const where& w) { out.comment = read_text(x, w); });
    f.get("total_frames", [&](const json& x, const where& w) { out.total_frames = read_int(x, w); });
    f.get("current_frame", [&](const json& x, const where& w) { out.current_frame = read_int(x, w); });
    // Materials first: the meshes' material indices are checked against them.
    f.get("materials", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        for (size_t i = 0; i < list.size(); ++i)
            out.materials.push_back(read_material(list[i], w.item(i)));
    });
    f.get("meshes", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        // The mesh is made in the list first and read through the reference. The material count is
        // final, since the materials were read above; in a document without them only -1 passes.
        for (size_t i = 0; i < list.size(); ++i)
            read_mesh(list[i], w.item(i), out.materials.size(), out.meshes.emplace_back());
    });
    f.get("bones", [&](const json& x, const where& w) {
        const json& list = read_list(x, w);
        // Bones are read with no check against the other lists, so their place in this order is
        // free.
        for (size_t i = 0; i < list.size(); ++i)
            out.bones.push_back(read_bone(list[i], w.item(i)));
    });
    return out;
}

}  // namespace brakka::host
