#include "gltf_scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

// As the document code builds tinygltf (gltf_document.cpp): no image code.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include "ascii_case.h"
#include "cp1251.h"
#include "gltf_document.h"
#include "host_pose.h"
#include "motion_view.h"
#include "xr_parallel.h"

namespace brakka::host {

namespace {

// ---- writing --------------------------------------------------------------------------------

constexpr int array_buffer = 34962;
constexpr int element_array_buffer = 34963;

float shown(float f)
{
    return std::isfinite(f) ? f : 0.0f;
}

float to_f32(double d)
{
    if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max()))
        return 0.0f;
    return float(d);
}

// The scene's data as views of buffer 0, in pieces that follow one another: small data
// gathered in pieces of bytes, each mesh's views a piece of their own that names the mesh, its
// bytes made when the pieces are written (write_scene_pieces).
class scene_data {
public:
    scene_data(tinygltf::Model& gltf, scene_pieces& pieces, size_t bin_offset)
        : m_gltf(gltf), m_pieces(pieces), m_bin_offset(bin_offset)
    {
        for (const scene_piece& piece : pieces)
            m_size += piece.size();
    }

    // Zeros up to the next 4-byte boundary of buffer 0; where the data goes next.
    size_t aligned()
    {
        const size_t padding = (4 - (m_bin_offset + m_size) % 4) % 4;
        if (padding) {
            bytes_piece().append(padding, '\0');
            m_size += padding;
        }
        return m_bin_offset + m_size;
    }

    int view_at(size_t offset, size_t length, int target)
    {
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = offset;
        v.byteLength = length;
        v.target = target;
        m_gltf.bufferViews.push_back(std::move(v));
        return int(m_gltf.bufferViews.size() - 1);
    }

    template <typename T> int view(const std::vector<T>& data, int target)
    {
        const size_t offset = aligned();
        if (!data.empty()) {
            bytes_piece().append(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(T));
            m_size += data.size() * sizeof(T);
        }
        return view_at(offset, data.size() * sizeof(T), target);
    }

    // Takes the layout of a mesh's views, 4-byte aligned; their offset in buffer 0.
    size_t mesh_piece(size_t mesh, size_t size, std::vector<uint32_t>&& corners, std::string&& index_bytes)
    {
        const size_t offset = aligned();
        scene_piece& piece = m_pieces.emplace_back();
        piece.mesh = mesh;
        piece.mesh_size = size;
        piece.corners = std::move(corners);
        piece.bytes = std::move(index_bytes);
        m_size += piece.mesh_size;
        return offset;
    }

    int accessor_at(int view, int component, int type, size_t count)
    {
        tinygltf::Accessor a;
        a.bufferView = view;
        a.byteOffset = 0;
        a.componentType = component;
        a.type = type;
        a.normalized = false;
        a.count = count;
        m_gltf.accessors.push_back(std::move(a));
        return int(m_gltf.accessors.size() - 1);
    }

    template <typename T>
    int accessor(const std::vector<T>& data, int component, int type, size_t components, int target,
                 bool bounds = false)
    {
        int index = accessor_at(view(data, target), component, type, data.size() / components);
        tinygltf::Accessor& a = m_gltf.accessors.back();
        if (bounds && a.count) {
            a.minValues.assign(components, std::numeric_limits<double>::infinity());
            a.maxValues.assign(components, -std::numeric_limits<double>::infinity());
            for (size_t i = 0; i != data.size(); ++i) {
                double v = double(data[i]);
                a.minValues[i % components] = std::min(a.minValues[i % components], v);
                a.maxValues[i % components] = std::max(a.maxValues[i % components], v);
            }
        }
        return index;
    }

private:
    // The last piece when it holds bytes, else a new one after it.
    std::string& bytes_piece()
    {
        if (m_pieces.empty() || m_pieces.back().mesh != scene_piece::no_mesh)
            m_pieces.emplace_back();
        return m_pieces.back().bytes;
    }

    tinygltf::Model& m_gltf;
    scene_pieces& m_pieces;
    size_t m_bin_offset;  // where the pieces start in buffer 0
    size_t m_size = 0;    // of the pieces
};

std::array<double, 3> unit_or_zero(double x, double y, double z)
{
    double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length < 1e-20)
        return {0, 0, 0};
    return {x / length, y / length, z / length};
}

// The normal of a triangle by its corners' winding, of unit length; (0, 0, 1) for one of no
// area.
std::array<double, 3> face_normal(const mesh& me, const triangle& t)
{
    const vec3& a = me.vertices[t.vertices[0]].position;
    const vec3& b = me.vertices[t.vertices[1]].position;
    const vec3& c = me.vertices[t.vertices[2]].position;
    double e1[3], e2[3];
    for (size_t i = 0; i != 3; ++i) {
        e1[i] = double(b[i]) - a[i];
        e2[i] = double(c[i]) - a[i];
    }
    std::array<double, 3> u =
        unit_or_zero(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]);
    if (u == std::array<double, 3>{0, 0, 0})
        u = {0, 0, 1};
    return u;
}

// The normal a viewer is shown at a corner: the corner normal of unit length, or where it has
// none, the face's own.
vec3 shown_normal(const mesh& me, const triangle& t, size_t corner)
{
    const vec3 n = t.corner_normal(corner);
    std::array<double, 3> u = unit_or_zero(n[0], n[1], n[2]);
    if (u == std::array<double, 3>{0, 0, 0})
        u = face_normal(me, t);
    return {float(u[0]), float(u[1]), float(u[2])};
}

// Up to four joints and weights of a vertex, as the exporter reads a host vertex's influence:
// the vertex bone, then the extra bones with their percentages, the last taking what is left.
struct influence {
    std::array<uint16_t, 4> joints{};
    std::array<float, 4> weights{};
};

influence influence_of(const vertex& v, size_t bone_count)
{
    struct entry {
        int bone;
        double weight;
    };
    entry e[4];
    int n = 0;
    e[n++] = {v.bone, 1.0};
    if (v.bones[0] >= 0) {
        e[0].weight = v.weights[0] / 100.0;
        e[n++] = {v.bones[0], v.weights[1] / 100.0};
    }
    if (v.bones[1] >= 0)
        e[n++] = {v.bones[1], v.weights[2] / 100.0};
    if (v.bones[2] >= 0)
        e[n++] = {v.bones[2], (100.0 - v.weights[0] - v.weights[1] - v.weights[2]) / 100.0};

    // What glTF can show: bones that exist, weights not below zero, each joint once.
    entry merged[4];
    int m = 0;
    double sum = 0;
    for (int i = 0; i != n; ++i) {
        if (e[i].bone < 0 || size_t(e[i].bone) >= bone_count || !(e[i].weight > 0))
            continue;
        int j = 0;
        while (j != m && merged[j].bone != e[i].bone)
            ++j;
        if (j == m)
            merged[m++] = {e[i].bone, 0.0};
        merged[j].weight += e[i].weight;
        sum += e[i].weight;
    }
    influence out;
    if (m == 0 || !std::isfinite(sum)) {
        // An unweighted vertex of a skinned mesh follows the first bone, which keeps it in place
        // at the rest pose.
        int bone = v.bone >= 0 && size_t(v.bone) < bone_count ? v.bone : 0;
        out.joints[0] = uint16_t(bone);
        out.weights[0] = 1.0f;
        return out;
    }
    // Heaviest first, equal weights in their order: a stable insertion sort, as there are at most
    // four (std::stable_sort asked for a buffer for every vertex of a large mesh).
    for (int i = 1; i < m; ++i) {
        entry x = merged[i];
        int j = i;
        for (; j > 0 && x.weight > merged[j - 1].weight; --j)
            merged[j] = merged[j - 1];
        merged[j] = x;
    }
    for (int i = 0; i != m; ++i) {
        out.joints[size_t(i)] = uint16_t(merged[i].bone);
        out.weights[size_t(i)] = float(merged[i].weight / sum);
    }
    return out;
}

bool is_weighted(const mesh& me, size_t bone_count)
{
    // Joints are 16-bit in the scene.
    if (bone_count == 0 || bone_count > 65536)
        return false;
    for (const vertex& v : me.vertices) {
        if (v.bone >= 0 && size_t(v.bone) < bone_count)
            return true;
    }
    return false;
}

// The parent of each bone by name (the first bone of that name, as the host finds bones),
// with cycles cut, so that the bones form a forest.
std::vector<int> bone_parents(const model& m)
{
    std::map<std::string_view, int> by_name;
    for (size_t i = m.bones.size(); i-- != 0;)
        by_name[m.bones[i].name] = int(i);
    std::vector<int> parent(m.bones.size(), -1);
    for (size_t i = 0; i != m.bones.size(); ++i) {
        if (m.bones[i].parent.empty())
            continue;
        auto found = by_name.find(m.bones[i].parent);
        if (found != by_name.end() && found->second != int(i))
            parent[i] = found->second;
    }
    // 0 unvisited, 1 on the walk in progress, 2 done.
    std::vector<char> state(parent.size(), 0);
    std::vector<int> walk;
    for (size_t start = 0; start != parent.size(); ++start) {
        walk.clear();
        int b = int(start);
        while (b >= 0 && state[size_t(b)] == 0) {
            state[size_t(b)] = 1;
            walk.push_back(b);
            int p = parent[size_t(b)];
            if (p >= 0 && state[size_t(p)] == 1) {
                parent[size_t(b)] = -1;
                break;
            }
            b = p;
        }
        for (int w : walk)
            state[size_t(w)] = 2;
    }
    return parent;
}

pose_matrix shown_rest(const bone& b)
{
    bone clean;
    for (size_t i = 0; i != 3; ++i) {
        clean.position[i] = shown(b.position[i]);
        clean.rotation[i] = shown(b.rotation[i]);
    }
    return rest_matrix(clean);
}

std::vector<double> rotation_of(const pose_matrix& r)
{
    pose_quaternion q = gltf_rotation(r);
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        return {0, 0, 0, 1};
    return {q.x, q.y, q.z, q.w};
}

tinygltf::Value text_value(const std::string& host)
{
    return tinygltf::Value(cp1251_to_utf8(host));
}

// A comment as the extras of a node, mesh or scene, where other tools keep it (Blender makes
// extras custom properties and writes them back); none for an empty one.
tinygltf::Value comment_extras(const std::string& comment)
{
    if (comment.empty())
        return {};
    tinygltf::Value::Object extras;
    extras.emplace("comment", text_value(comment));
    return tinygltf::Value(std::move(extras));
}

// The frames of a channel: the keys' finite frames from frame 1 on (earlier keys are seen
// through frame 1), as strictly increasing f32 times.
std::vector<float> key_frames(const std::vector<float>& frames, std::vector<float>& times)
{
    std::vector<float> kept;
    bool early = false;
    for (float f : frames) {
        if (!std::isfinite(f))
            continue;
        if (f < 1.0f)
            early = true;
        else
            kept.push_back(f);
    }
    if (early)
        kept.push_back(1.0f);
    std::sort(kept.begin(), kept.end());
    std::vector<float> out;
    times.clear();
    for (float f : kept) {
        float t = float((double(f) - 1.0) / frames_per_second);
        if (!std::isfinite(t) || (!times.empty() && !(t > times.back())))
            continue;
        out.push_back(f);
        times.push_back(t);
    }
    return out;
}

// One animation of the keys of bones (node i is bone i), each sampled at its key frames.
template <typename bone_list>
void write_animation(const std::string& name, const bone_list& bones, tinygltf::Model& gltf, scene_data& data)
{
    tinygltf::Animation animation;
    animation.name = name;
    for (size_t i = 0; i != bones.size(); ++i) {
        const bone& b = bones[i];
        if (b.position_keys.empty() && b.rotation_keys.empty())
            continue;
        bone clean = b;
        for (size_t j = 0; j != 3; ++j) {
            clean.position[j] = shown(b.position[j]);
            clean.rotation[j] = shown(b.rotation[j]);
        }
        bone_key_sampler sampler(clean);
        std::vector<float> frames, times;
        auto add = [&](const char* path, std::vector<float> values, size_t components, const std::vector<float>& t) {
            tinygltf::AnimationSampler s;
            s.input = data.accessor(t, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 1, 0, true);
            s.output = data.accessor(values, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                     components == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4, components, 0);
            s.interpolation = "LINEAR";
            animation.samplers.push_back(std::move(s));
            tinygltf::AnimationChannel c;
            c.sampler = int(animation.samplers.size() - 1);
            c.target_node = int(i);
            c.target_path = path;
            animation.channels.push_back(std::move(c));
        };
        frames.clear();
        for (const msPositionKey& k : b.position_keys)
            frames.push_back(k.fTime);
        std::vector<float> at = key_frames(frames, times);
        if (!at.empty()) {
            std::vector<float> values;
            for (float f : at) {
                pose_matrix pose = sampler.sample(f);
                for (int j = 0; j != 3; ++j)
                    values.push_back(to_f32(pose.m[3][j]));
            }
            add("translation", std::move(values), 3, times);
        }
        frames.clear();
        for (const msRotationKey& k : b.rotation_keys)
            frames.push_back(k.fTime);
        at = key_frames(frames, times);
        if (!at.empty()) {
            std::vector<float> values;
            for (float f : at) {
                std::vector<double> q = rotation_of(sampler.sample(f));
                // Unit length in f32 too, which the validator asks of rotations.
                double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                for (double c : q)
                    values.push_back(float(c / length));
            }
            add("rotation", std::move(values), 4, times);
        }
    }
    if (!animation.channels.empty())
        gltf.animations.push_back(std::move(animation));
}

// Game textures hold colour only, lit by the engine without a metal or gloss map of glTF's
// kind: not metallic (glTF's default is fully metallic, which shows flat grey), and mostly
// rough, with a soft highlight rather than none.
constexpr double diffuse_roughness = 0.8;
constexpr int sampler_linear = 9729;
constexpr int sampler_linear_mipmap_linear = 9987;

// The exporter's test of a material comment for a two-sided surface.
bool two_sided(const std::string& comment)
{
    return comment.find("two_sided = true") != std::string::npos;
}

void write_materials(const model& m, const document_textures& textures, tinygltf::Model& gltf)
{
    if (!textures.images.empty()) {
        tinygltf::Sampler sampler;
        sampler.magFilter = sampler_linear;
        sampler.minFilter = sampler_linear_mipmap_linear;
        gltf.samplers.push_back(std::move(sampler));
    }
    for (const document_image& image : textures.images) {
        tinygltf::Image out;
        out.name = cp1251_to_utf8(image.name);
        out.mimeType = "image/png";
        gltf.images.push_back(std::move(out));
        tinygltf::Texture texture;
        texture.sampler = 0;
        texture.source = int(gltf.images.size() - 1);
        gltf.textures.push_back(std::move(texture));
    }
    for (size_t i = 0; i != m.materials.size(); ++i) {
        const material& ma = m.materials[i];
        tinygltf::Material out;
        out.name = cp1251_to_utf8(ma.name);
        out.pbrMetallicRoughness.metallicFactor = 0.0;
        out.pbrMetallicRoughness.roughnessFactor = diffuse_roughness;
        out.doubleSided = two_sided(ma.comment);
        int image = textures.image_of(i);
        if (image >= 0 && size_t(image) < textures.images.size())
            out.pbrMetallicRoughness.baseColorTexture.index = image;
        tinygltf::Value::Object extras;
        extras.emplace("diffuse_texture", text_value(ma.diffuse_texture));
        extras.emplace("comment", text_value(ma.comment));
        out.extras = tinygltf::Value(std::move(extras));
        gltf.materials.push_back(std::move(out));
    }
}

// A mesh's glTF vertices: one for each distinct host vertex, normal and texture coordinates
// its corners use, in the order the corners first use them, and an index for each corner. Their
// bytes are the mesh's views, one after another from a 4-byte boundary, each view's length a
// multiple of four but the last: positions, normals and texture coordinates (f32), when skinned
// joints (u8 for at most 256 bones, else u16) and weights (f32), then the indices (u16 below
// 65535 vertices, else u32). Laid out, they are the corner each is and the indices' bytes, all
// the document's JSON needs (counts and bounds) and all the rest is made from when it is written.
struct mesh_vertices {
    std::vector<uint32_t> corners;  // the corner (3 x triangle + corner) each glTF vertex is
    std::string index_bytes;
    size_t vertex_count = 0, index_count = 0;
    bool skinned = false, small_joints = false, small_indices = false;
    vec3 min{}, max{};  // of the positions

    size_t joints_size() const { return skinned ? vertex_count * (small_joints ? 4 : 8) : 0; }
    size_t weights_size() const { return skinned ? vertex_count * 16 : 0; }
    size_t indices_size() const { return index_count * (small_indices ? 2 : 4); }
    size_t size() const { return vertex_count * (12 + 12 + 8) + joints_size() + weights_size() + indices_size(); }
};

// The normal each corner of the mesh's normal list shows, made once for each entry rather than
// for each corner that is the entry (most are): nothing where the entry has no length, and the
// face's normal is shown instead.
class shown_normals {
public:
    explicit shown_normals(const mesh& me) : m_mesh(me)
    {
        m_unit.reserve(me.normals.size());
        m_has.reserve(me.normals.size());
        for (const vec3& n : me.normals) {
            std::array<double, 3> u = unit_or_zero(n[0], n[1], n[2]);
            m_unit.push_back({float(u[0]), float(u[1]), float(u[2])});
            m_has.push_back(u != std::array<double, 3>{0, 0, 0});
        }
    }

    vec3 at(const triangle& t, size_t corner) const
    {
        const uint16_t entry = t.normals[corner];
        if (entry < m_unit.size() && m_has[entry] && same_bits(t.corner_normal(corner), m_mesh.normals[entry]))
            return m_unit[entry];
        return shown_normal(m_mesh, t, corner);
    }

private:
    const mesh& m_mesh;
    std::vector<vec3> m_unit;
    std::vector<char> m_has;
};

mesh_vertices lay_out_vertices(const mesh& me, size_t bone_count)
{
    mesh_vertices out;
    out.skinned = is_weighted(me, bone_count);
    const shown_normals shown_at(me);
    // What tells glTF vertices of a host vertex apart, side by side: a corner is compared with
    // the vertices made before it, found anywhere in the mesh's list.
    struct corner_key {
        vec3 normal;
        vec2 texcoord;
    };
    std::vector<corner_key> keys;
    std::vector<uint32_t>& corners = out.corners;
    // The indices' bytes as they are made: u16 while every index fits, else u32 from then on.
    std::string& index_bytes = out.index_bytes;
    bool wide = false;
    auto widen = [&index_bytes] {
        std::string wider(index_bytes.size() * 2, '\0');
        for (size_t i = 0; i != index_bytes.size() / 2; ++i) {
            uint16_t small;
            std::memcpy(&small, index_bytes.data() + i * 2, 2);
            const uint32_t index = small;
            std::memcpy(wider.data() + i * 4, &index, 4);
        }
        index_bytes = std::move(wider);
    };
    // The glTF vertices made from each host vertex so far, as a chain through `next`.
    std::vector<uint32_t> first(me.vertices.size(), UINT32_MAX);
    std::vector<uint32_t> next;
    // A host vertex whose corners differ in many ways (the hub of a fan with a seam at every
    // face) would make the walk along its chain quadratic: once its chain is this long, all its
    // glTF vertices are also in a table, looked up instead.
    constexpr uint32_t long_chain = 32;
    struct vertex_key {
        uint32_t vertex;
        corner_key key;
        bool operator==(const vertex_key& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
    };
    struct vertex_key_hash {
        size_t operator()(const vertex_key& k) const
        {
            uint32_t words[6];
            std::memcpy(words, &k, sizeof words);
            uint64_t h = 0x9e3779b97f4a7c15u;
            for (uint32_t w : words)
                h = (h ^ w) * 0xff51afd7ed558ccdu;
            return size_t(h ^ (h >> 32));
        }
    };
    static_assert(sizeof(vertex_key) == 24);
    std::unordered_map<vertex_key, uint32_t, vertex_key_hash> long_chains;
    const size_t vertex_count = me.vertices.size();
    // Room for about a glTF vertex per host vertex, which most meshes make; room for one at
    // every corner, the most there can be, had the system clear pages that were never used.
    const size_t expected = std::min(vertex_count, me.triangles.size() * 3);
    keys.reserve(expected);
    corners.reserve(expected);
    next.reserve(expected);
    index_bytes.reserve(me.triangles.size() * 3 * 2);
    size_t index_count = 0;
    vec3 low{}, high{};
    for (size_t index = 0; index != me.triangles.size(); ++index) {
        const triangle& t = me.triangles[index];
        if (t.vertices[0] >= vertex_count || t.vertices[1] >= vertex_count || t.vertices[2] >= vertex_count)
            continue;
        for (size_t c = 0; c != 3; ++c) {
            uint16_t v = t.vertices[c];
            const corner_key key{shown_at.at(t, c), {shown(t.texcoords[c][0]), shown(t.texcoords[c][1])}};
            uint32_t g = first[v];
            uint32_t walked = 0;
            while (g != UINT32_MAX && walked != long_chain && std::memcmp(&keys[g], &key, sizeof key) != 0) {
                g = next[g];
                ++walked;
            }
            bool in_table = false;
            if (walked == long_chain && g != UINT32_MAX) {
                in_table = true;
                auto found = long_chains.find({v, key});
                g = found == long_chains.end() ? UINT32_MAX : found->second;
            }
            if (g == UINT32_MAX) {
                g = uint32_t(next.size());
                next.push_back(first[v]);
                first[v] = g;
                keys.push_back(key);
                if (in_table) {
                    long_chains.emplace(vertex_key{v, key}, g);
                } else if (walked == long_chain) {
                    // All of the chain was walked, and it has just become longer than that: the
                    // table takes all of it.
                    for (uint32_t e = g; e != UINT32_MAX; e = next[e])
                        long_chains.emplace(vertex_key{v, keys[e]}, e);
                }
                corners.push_back(uint32_t(index * 3 + c));
                for (size_t i = 0; i != 3; ++i) {
                    const float f = shown(me.vertices[v].position[i]);
                    // As std::min and std::max keep the first of equals (0 and -0).
                    if (g == 0) {
                        low[i] = high[i] = f;
                    } else {
                        low[i] = f < low[i] ? f : low[i];
                        high[i] = high[i] < f ? f : high[i];
                    }
                }
            }
            if (g > UINT16_MAX && !wide) {
                widen();
                wide = true;
            }
            const uint16_t small = uint16_t(g);
            if (wide)
                index_bytes.append(reinterpret_cast<const char*>(&g), 4);
            else
                index_bytes.append(reinterpret_cast<const char*>(&small), 2);
        }
        index_count += 3;
    }
    const size_t vertices = out.vertex_count = keys.size();
    out.index_count = index_count;
    out.min = low;
    out.max = high;
    // 65535 is the primitive restart value of 16-bit indices, which triangles may not use.
    out.small_joints = bone_count <= 256;
    out.small_indices = vertices < 65535;
    // 65535 itself fits 16 bits but may not be used as an index there.
    if (!out.small_indices && !wide)
        widen();
    return out;
}

// The bytes of the views of a mesh's vertices, before its indices, made from the corners they
// are, as lay_out_vertices found them.
std::string vertex_views(const mesh& me, size_t bone_count, const std::vector<uint32_t>& corners)
{
    // The sizes as the layout gave them, without its indices.
    mesh_vertices shape;
    const size_t vertices = shape.vertex_count = corners.size();
    const bool skinned = shape.skinned = is_weighted(me, bone_count);
    const bool small_joints = shape.small_joints = bone_count <= 256;
    const size_t joints_size = shape.joints_size();
    std::string bytes(shape.size(), '\0');
    char* const positions = bytes.data();
    char* const normals = positions + vertices * 12;
    char* const texcoords = normals + vertices * 12;
    char* const joints = texcoords + vertices * 8;
    char* const weights = joints + joints_size;
    auto f32 = [](char* at, float f) { std::memcpy(at, &f, 4); };
    const shown_normals shown_at(me);
    for (size_t g = 0; g != vertices; ++g) {
        const triangle& t = me.triangles[corners[g] / 3];
        const size_t c = corners[g] % 3;
        const vertex& v = me.vertices[t.vertices[c]];
        for (size_t i = 0; i != 3; ++i)
            f32(positions + g * 12 + i * 4, shown(v.position[i]));
        std::memcpy(normals + g * 12, shown_at.at(t, c).data(), 12);
        f32(texcoords + g * 8, shown(t.texcoords[c][0]));
        f32(texcoords + g * 8 + 4, shown(t.texcoords[c][1]));
        if (skinned) {
            const influence in = influence_of(v, bone_count);
            for (size_t i = 0; i != 4; ++i) {
                if (small_joints)
                    joints[g * 4 + i] = char(uint8_t(in.joints[i]));
                else
                    std::memcpy(joints + g * 8 + i * 2, &in.joints[i], 2);
                f32(weights + g * 16 + i * 4, in.weights[i]);
            }
        }
    }
    return bytes;
}

// Results made on threads of their own a few ahead and handed out in order: the meshes are
// independent and only read the model. Where no thread is to be had, one is made when it is
// asked for.
template <typename T> class made_ahead {
public:
    made_ahead(std::vector<std::function<T()>> jobs, size_t ahead)
        : m_jobs(std::move(jobs)), m_made(m_jobs.size()), m_started(m_jobs.size(), 0),
          m_ahead(std::max<size_t>(ahead, 1))
    {
    }
    made_ahead(const made_ahead&) = delete;
    made_ahead& operator=(const made_ahead&) = delete;

    // Starts making the results from the k-th on.
    void start_ahead(size_t k = 0)
    {
        for (size_t i = k; i != m_jobs.size() && i != k + m_ahead; ++i)
            start(i);
    }

    // The k-th result, given away; those after it are started, at most `ahead` at once.
    T get(size_t k)
    {
        start_ahead(k);
        if (m_made[k].valid())
            return m_made[k].get();
        return m_jobs[k]();
    }

private:
    void start(size_t k)
    {
        if (m_started[k])
            return;
        m_started[k] = 1;
        try {
            m_made[k] = std::async(std::launch::async, m_jobs[k]);
        } catch (const std::system_error&) {
            // made on demand in get()
        }
    }

    std::vector<std::function<T()>> m_jobs;
    std::vector<std::future<T>> m_made;
    std::vector<char> m_started;
    size_t m_ahead;
};

}  // namespace

void write_scene(const model& m, tinygltf::Model& gltf, scene_pieces& bin, const document_textures& textures,
                 size_t bin_offset, const motion_list& motions)
{
    scene_data data(gltf, bin, bin_offset);
    tinygltf::Scene scene;
    scene.name = "host model";

    write_materials(m, textures, gltf);

    // Bones come first, so that node i is bone i.
    size_t bone_count = m.bones.size();
    if (bone_count) {
        std::vector<int> parent = bone_parents(m);
        std::vector<pose_matrix> global(bone_count);
        std::vector<char> done(bone_count, 0);
        for (size_t i = 0; i != bone_count; ++i) {
            const bone& b = m.bones[i];
            tinygltf::Node node;
            node.name = cp1251_to_utf8(b.name);
            node.extras = comment_extras(b.comment);
            pose_matrix rest = shown_rest(b);
            node.translation = {shown(b.position[0]), shown(b.position[1]), shown(b.position[2])};
            node.rotation = rotation_of(rest);
            gltf.nodes.push_back(std::move(node));
        }
        tinygltf::Node skeleton;
        skeleton.name = "skeleton";
        for (size_t i = 0; i != bone_count; ++i) {
            if (parent[i] < 0)
                skeleton.children.push_back(int(i));
            else
                gltf.nodes[size_t(parent[i])].children.push_back(int(i));
        }
        // Global rest poses, parents before children whatever the bone order.
        std::vector<int> chain;
        for (size_t i = 0; i != bone_count; ++i) {
            chain.clear();
            for (int b = int(i); b >= 0 && !done[size_t(b)]; b = parent[size_t(b)])
                chain.push_back(b);
            for (size_t k = chain.size(); k-- != 0;) {
                size_t b = size_t(chain[k]);
                pose_matrix local = shown_rest(m.bones[b]);
                global[b] = parent[b] < 0 ? local : multiply(local, global[size_t(parent[b])]);
                done[b] = 1;
            }
        }
        std::vector<float> inverse_binds;
        inverse_binds.reserve(bone_count * 16);
        for (size_t i = 0; i != bone_count; ++i) {
            // A row-vector matrix read row by row is glTF's column-major order of its transpose.
            pose_matrix inverse = invert_affine(global[i]);
            for (int r = 0; r != 4; ++r)
                for (int c = 0; c != 4; ++c)
                    inverse_binds.push_back(c == 3 ? (r == 3 ? 1.0f : 0.0f) : to_f32(inverse.m[r][c]));
        }
        gltf.nodes.push_back(std::move(skeleton));
        scene.nodes.push_back(int(gltf.nodes.size() - 1));

        tinygltf::Skin skin;
        skin.name = "skeleton";
        skin.skeleton = int(gltf.nodes.size() - 1);
        for (size_t i = 0; i != bone_count; ++i)
            skin.joints.push_back(int(i));
        skin.inverseBindMatrices =
            data.accessor(inverse_binds, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 16, 0);
        gltf.skins.push_back(std::move(skin));
    }

    std::vector<std::function<mesh_vertices()>> layouts;
    for (const mesh& me : m.meshes)
        layouts.push_back([&me, bone_count] { return lay_out_vertices(me, bone_count); });
    // A few at once: what a layout keeps is small, but each takes about 60 bytes a vertex while it
    // is made, all fresh memory to the process, and more at once made the save no faster.
    made_ahead<mesh_vertices> made_meshes(std::move(layouts), std::clamp<size_t>(brakka::thread_limit(), 1, 4));
    for (size_t index = 0; index != m.meshes.size(); ++index) {
        const mesh& me = m.meshes[index];
        tinygltf::Node node;
        // A node of nothing at all would be written as null, which glTF does not allow.
        node.name = me.name.empty() ? "mesh " + std::to_string(index) : cp1251_to_utf8(me.name);

        mesh_vertices made = made_meshes.get(index);
        if (made.index_count) {
            tinygltf::Primitive primitive;
            primitive.mode = TINYGLTF_MODE_TRIANGLES;
            if (me.material >= 0 && size_t(me.material) < m.materials.size())
                primitive.material = me.material;
            const size_t vertices = made.vertex_count, joints_size = made.joints_size(),
                         weights_size = made.weights_size(), indices_size = made.indices_size();
            size_t at = data.mesh_piece(index, made.size(), std::move(made.corners), std::move(made.index_bytes));
            auto attribute = [&](size_t length, int component, int type, size_t count, int target) {
                int accessor = data.accessor_at(data.view_at(at, length, target), component, type, count);
                at += length;
                return accessor;
            };
            primitive.attributes["POSITION"] =
                attribute(vertices * 12, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices, array_buffer);
            tinygltf::Accessor& position = gltf.accessors.back();
            position.minValues = {double(made.min[0]), double(made.min[1]), double(made.min[2])};
            position.maxValues = {double(made.max[0]), double(made.max[1]), double(made.max[2])};
            primitive.attributes["NORMAL"] =
                attribute(vertices * 12, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices, array_buffer);
            primitive.attributes["TEXCOORD_0"] =
                attribute(vertices * 8, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices, array_buffer);
            if (made.skinned) {
                primitive.attributes["JOINTS_0"] = attribute(joints_size,
                                                             made.small_joints ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE
                                                                               : TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                             TINYGLTF_TYPE_VEC4, vertices, array_buffer);
                primitive.attributes["WEIGHTS_0"] =
                    attribute(weights_size, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, vertices, array_buffer);
                node.skin = 0;
            }
            primitive.indices = attribute(indices_size,
                                          made.small_indices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                             : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                          TINYGLTF_TYPE_SCALAR, made.index_count, element_array_buffer);
            tinygltf::Mesh out;
            out.name = node.name;
            out.extras = comment_extras(me.comment);
            out.primitives.push_back(std::move(primitive));
            gltf.meshes.push_back(std::move(out));
            node.mesh = int(gltf.meshes.size() - 1);
        }
        gltf.nodes.push_back(std::move(node));
        scene.nodes.push_back(int(gltf.nodes.size() - 1));
    }

    write_animation("keys", m.bones, gltf, data);
    // Each motion of the model files an animation of its own, after the timeline's.
    for (const motion_view& motion : motions)
        write_animation(cp1251_to_utf8(motion.name), posed_bones(m, motion), gltf, data);
    scene.extras = comment_extras(m.comment);
    gltf.scenes.push_back(std::move(scene));
    gltf.defaultScene = 0;
}

void write_scene_pieces(const model& m, const scene_pieces& bin, const byte_sink& sink,
                        const std::function<void()>& before_pieces)
{
    std::vector<std::function<std::string()>> views;
    for (const scene_piece& piece : bin)
        if (piece.mesh != scene_piece::no_mesh)
            views.push_back([&m, &piece] { return vertex_views(m.meshes[piece.mesh], m.bones.size(), piece.corners); });
    // Few enough ahead that the vertices' bytes stay a few megabytes whatever the model's size
    // (two kept pace with the file on a model of 65,000-triangle meshes).
    made_ahead<std::string> made_views(std::move(views), std::clamp<size_t>(brakka::thread_limit(), 1, 2));
    made_views.start_ahead();
    if (before_pieces)
        before_pieces();
    size_t next = 0;
    for (const scene_piece& piece : bin) {
        if (piece.mesh != scene_piece::no_mesh) {
            const std::string vertices = made_views.get(next++);
            // The JSON before these bytes gave their views from the layout: they must fill it exactly.
            if (vertices.size() + piece.bytes.size() != piece.mesh_size)
                throw document_error("the model changed while its document was written");
            sink(vertices);
        }
        if (!piece.bytes.empty())
            sink(piece.bytes);
    }
}

// ---- reading --------------------------------------------------------------------------------

namespace {

[[noreturn]] void refuse(const std::string& why)
{
    throw document_error(why);
}

size_t component_size(int type)
{
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

size_t component_count(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

double component_value(const unsigned char* p, int type, bool normalized)
{
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        int8_t v;
        std::memcpy(&v, p, 1);
        return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return normalized ? v / 4294967295.0 : v;
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// The values of an accessor, component by component, checked against its view and buffer.
struct accessor_values {
    size_t count = 0;
    size_t components = 0;
    std::vector<double> values;
    double at(size_t i, size_t c) const { return values[i * components + c]; }
};

// What glTF lets an accessor of a given use hold: its element type and the component types
// (each plain or normalized) it may have. A reader that took any other would read values the
// use does not allow, such as a negative index or joint.
constexpr uint32_t byte_plain = 1u << 0;
constexpr uint32_t byte_normalized = 1u << 1;
constexpr uint32_t ubyte_plain = 1u << 2;
constexpr uint32_t ubyte_normalized = 1u << 3;
constexpr uint32_t short_plain = 1u << 4;
constexpr uint32_t short_normalized = 1u << 5;
constexpr uint32_t ushort_plain = 1u << 6;
constexpr uint32_t ushort_normalized = 1u << 7;
constexpr uint32_t uint_plain = 1u << 8;
constexpr uint32_t float_plain = 1u << 9;

struct accessor_use {
    int type;        // TINYGLTF_TYPE_*
    uint32_t forms;  // the bits above
};

constexpr accessor_use scalar_floats{TINYGLTF_TYPE_SCALAR, float_plain};
constexpr accessor_use vec3_floats{TINYGLTF_TYPE_VEC3, float_plain};
constexpr accessor_use rotations{TINYGLTF_TYPE_VEC4, float_plain | byte_normalized | ubyte_normalized |
                                                         short_normalized | ushort_normalized};
constexpr accessor_use index_list{TINYGLTF_TYPE_SCALAR, ubyte_plain | ushort_plain | uint_plain};
constexpr accessor_use joint_list{TINYGLTF_TYPE_VEC4, ubyte_plain | ushort_plain};
constexpr accessor_use weight_list{TINYGLTF_TYPE_VEC4, float_plain | ubyte_normalized | ushort_normalized};
constexpr accessor_use texcoord_list{TINYGLTF_TYPE_VEC2, float_plain | ubyte_normalized | ushort_normalized};
constexpr accessor_use normal_list{TINYGLTF_TYPE_VEC3, float_plain};
// KHR_mesh_quantization widens positions, normals and texture coordinates to smaller integers.
constexpr uint32_t quantized_forms = byte_plain | byte_normalized | ubyte_plain | ubyte_normalized | short_plain |
                                     short_normalized | ushort_plain | ushort_normalized;
constexpr accessor_use quantized_positions{TINYGLTF_TYPE_VEC3, float_plain | quantized_forms};
constexpr accessor_use quantized_normals{TINYGLTF_TYPE_VEC3, float_plain | byte_normalized | short_normalized};
constexpr accessor_use quantized_texcoords{TINYGLTF_TYPE_VEC2, float_plain | quantized_forms};

// The form bit of a component type, 0 for one glTF does not have (or normalized floats and
// 32-bit integers, which it does not allow).
uint32_t form_of(int component, bool normalized)
{
    switch (component) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return normalized ? byte_normalized : byte_plain;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? ubyte_normalized : ubyte_plain;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return normalized ? short_normalized : short_plain;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return normalized ? ushort_normalized : ushort_plain;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return normalized ? 0 : uint_plain;
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return normalized ? 0 : float_plain;
    default:
        return 0;
    }
}

const char* component_name(int component)
{
    switch (component) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return "BYTE";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return "UNSIGNED_BYTE";
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return "SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return "UNSIGNED_SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return "UNSIGNED_INT";
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return "FLOAT";
    default:
        return nullptr;
    }
}

const char* type_name(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return "SCALAR";
    case TINYGLTF_TYPE_VEC2:
        return "VEC2";
    case TINYGLTF_TYPE_VEC3:
        return "VEC3";
    case TINYGLTF_TYPE_VEC4:
        return "VEC4";
    case TINYGLTF_TYPE_MAT2:
        return "MAT2";
    case TINYGLTF_TYPE_MAT3:
        return "MAT3";
    case TINYGLTF_TYPE_MAT4:
        return "MAT4";
    default:
        return nullptr;
    }
}

std::string form_text(int component, bool normalized)
{
    const char* name = component_name(component);
    std::string text = name ? name : "component type " + std::to_string(component);
    return normalized ? "normalized " + text : text;
}

// The forms a use allows, in words: "integers: UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT".
std::string allowed_text(uint32_t forms)
{
    static constexpr struct {
        int component;
        bool normalized;
    } all[] = {{TINYGLTF_COMPONENT_TYPE_FLOAT, false},         {TINYGLTF_COMPONENT_TYPE_BYTE, false},
               {TINYGLTF_COMPONENT_TYPE_BYTE, true},           {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, false},
               {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, true},  {TINYGLTF_COMPONENT_TYPE_SHORT, false},
               {TINYGLTF_COMPONENT_TYPE_SHORT, true},          {TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, false},
               {TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, true}, {TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, false}};
    std::vector<std::string> names;
    for (const auto& f : all)
        if (forms & form_of(f.component, f.normalized))
            names.push_back(form_text(f.component, f.normalized));
    constexpr uint32_t integers = ubyte_plain | ushort_plain | uint_plain | byte_plain | short_plain;
    std::string text = (forms & ~integers) == 0 ? "integers: " : "";
    for (size_t i = 0; i != names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

accessor_values read_accessor(const tinygltf::Model& g, int index, const std::string& what, const accessor_use& use)
{
    std::string name = what + " (accessor " + std::to_string(index) + ")";
    if (index < 0 || size_t(index) >= g.accessors.size())
        refuse(what + ": accessor " + std::to_string(index) + " does not exist");
    const tinygltf::Accessor& a = g.accessors[size_t(index)];
    if (a.sparse.isSparse)
        refuse(name + ": sparse accessors are not read");
    size_t size = component_size(a.componentType);
    size_t components = component_count(a.type);
    if (size == 0 || components == 0)
        refuse(name + ": unknown component or element type");
    if (a.type != use.type)
        refuse(name + ": a " + type_name(a.type) + " accessor, expected " + type_name(use.type));
    if ((form_of(a.componentType, a.normalized) & use.forms) == 0)
        refuse(name + ": " + form_text(a.componentType, a.normalized) + " components are not allowed here, expected " +
               allowed_text(use.forms));
    accessor_values out;
    out.components = components;
    size_t element = size * components;
    if (a.bufferView < 0) {
        // No view: all zeros, as glTF has it.
        if (a.count > (size_t(1) << 24) / components)
            refuse(name + ": " + std::to_string(a.count) + " elements without data");
        out.count = a.count;
        out.values.assign(a.count * components, 0.0);
        return out;
    }
    if (size_t(a.bufferView) >= g.bufferViews.size())
        refuse(name + ": buffer view " + std::to_string(a.bufferView) + " does not exist");
    const tinygltf::BufferView& v = g.bufferViews[size_t(a.bufferView)];
    if (v.buffer < 0 || size_t(v.buffer) >= g.buffers.size())
        refuse(name + ": buffer " + std::to_string(v.buffer) + " does not exist");
    size_t buffer_size = g.buffers[size_t(v.buffer)].data.size();
    if (v.byteOffset > buffer_size || v.byteLength > buffer_size - v.byteOffset)
        refuse(name + ": its buffer view (" + std::to_string(v.byteOffset) + " + " + std::to_string(v.byteLength) +
               " bytes) goes past the end of its buffer (" + std::to_string(buffer_size) + " bytes)");
    size_t stride = v.byteStride ? v.byteStride : element;
    if (stride < element)
        refuse(name + ": a stride of " + std::to_string(stride) + " bytes is less than its elements");
    if (a.count) {
        if (a.byteOffset > v.byteLength || element > v.byteLength - a.byteOffset ||
            a.count - 1 > (v.byteLength - a.byteOffset - element) / stride)
            refuse(name + ": " + std::to_string(a.count) + " elements from byte " + std::to_string(a.byteOffset) +
                   " go past the end of its buffer view (" + std::to_string(v.byteLength) + " bytes)");
    }
    const unsigned char* base = g.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    out.count = a.count;
    out.values.resize(a.count * components);
    for (size_t i = 0; i != a.count; ++i) {
        const unsigned char* p = base + i * stride;
        for (size_t c = 0; c != components; ++c)
            out.values[i * components + c] = component_value(p + c * size, a.componentType, a.normalized);
    }
    return out;
}

bool all_finite(const accessor_values& a)
{
    for (double v : a.values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// The node tree, checked: children that exist, one parent each, no cycles.
struct node_tree {
    std::vector<int> parent;
    std::vector<pose_matrix> local, global;
};

pose_matrix node_matrix(const tinygltf::Node& n, size_t index)
{
    std::string name = "node " + std::to_string(index);
    pose_matrix r;
    if (!n.matrix.empty()) {
        if (n.matrix.size() != 16)
            refuse(name + ": a matrix of " + std::to_string(n.matrix.size()) + " numbers");
        // glTF's column-major matrix read row by row is the row-vector matrix.
        for (int i = 0; i != 4; ++i)
            for (int j = 0; j != 4; ++j)
                r.m[i][j] = n.matrix[size_t(i * 4 + j)];
    } else {
        if (!n.rotation.empty()) {
            if (n.rotation.size() != 4)
                refuse(name + ": a rotation of " + std::to_string(n.rotation.size()) + " numbers");
            r = matrix_from_gltf_rotation({n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]});
        }
        if (!n.scale.empty()) {
            if (n.scale.size() != 3)
                refuse(name + ": a scale of " + std::to_string(n.scale.size()) + " numbers");
            for (int i = 0; i != 3; ++i)
                for (int j = 0; j != 3; ++j)
                    r.m[i][j] *= n.scale[size_t(i)];
        }
        if (!n.translation.empty()) {
            if (n.translation.size() != 3)
                refuse(name + ": a translation of " + std::to_string(n.translation.size()) + " numbers");
            for (int j = 0; j != 3; ++j)
                r.m[3][j] = n.translation[size_t(j)];
        }
    }
    for (const auto& row : r.m)
        for (double v : row)
            if (!std::isfinite(v))
                refuse(name + ": its transform is not finite");
    return r;
}

node_tree read_nodes(const tinygltf::Model& g)
{
    size_t n = g.nodes.size();
    node_tree t;
    t.parent.assign(n, -1);
    for (size_t i = 0; i != n; ++i) {
        for (int c : g.nodes[i].children) {
            if (c < 0 || size_t(c) >= n)
                refuse("node " + std::to_string(i) + ": child " + std::to_string(c) + " is not a node");
            if (size_t(c) == i)
                refuse("node " + std::to_string(i) + " is its own child: the node tree has a cycle");
            if (t.parent[size_t(c)] >= 0)
                refuse("node " + std::to_string(c) + " has two parents (" + std::to_string(t.parent[size_t(c)]) +
                       " and " + std::to_string(i) + ")");
            t.parent[size_t(c)] = int(i);
        }
    }
    // With one parent each, a walk up that meets itself is a cycle.
    std::vector<char> state(n, 0);
    std::vector<int> walk;
    for (size_t start = 0; start != n; ++start) {
        walk.clear();
        for (int b = int(start); b >= 0 && state[size_t(b)] != 2; b = t.parent[size_t(b)]) {
            if (state[size_t(b)] == 1)
                refuse("node " + std::to_string(b) + " is its own ancestor: the node tree has a cycle");
            state[size_t(b)] = 1;
            walk.push_back(b);
        }
        for (int w : walk)
            state[size_t(w)] = 2;
    }
    t.local.resize(n);
    for (size_t i = 0; i != n; ++i)
        t.local[i] = node_matrix(g.nodes[i], i);
    t.global.resize(n);
    std::vector<char> done(n, 0);
    std::vector<int> chain;
    for (size_t i = 0; i != n; ++i) {
        chain.clear();
        for (int b = int(i); b >= 0 && !done[size_t(b)]; b = t.parent[size_t(b)])
            chain.push_back(b);
        for (size_t k = chain.size(); k-- != 0;) {
            size_t b = size_t(chain[k]);
            t.global[b] = t.parent[b] < 0 ? t.local[b] : multiply(t.local[b], t.global[size_t(t.parent[b])]);
            done[b] = 1;
        }
    }
    return t;
}

// The rotation part without scale: each row (the image of an axis) at unit length.
pose_matrix without_scale(const pose_matrix& r)
{
    pose_matrix out = r;
    for (int i = 0; i != 3; ++i) {
        double length = std::sqrt(r.m[i][0] * r.m[i][0] + r.m[i][1] * r.m[i][1] + r.m[i][2] * r.m[i][2]);
        if (length > 0 && std::isfinite(length))
            for (int j = 0; j != 3; ++j)
                out.m[i][j] = r.m[i][j] / length;
    }
    return out;
}

float f32_or_refuse(double d, const std::string& what)
{
    if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max()))
        refuse(what + ": a value beyond the float range");
    return float(d);
}

// The pose of a glTF channel at time t.
struct channel {
    std::vector<double> times;
    accessor_values values;
    int interpolation = 0;  // 0 linear, 1 step, 2 cubic spline
    bool rotation = false;
};

std::array<double, 4> channel_value(const channel& c, double t)
{
    size_t n = c.times.size();
    size_t comps = c.values.components;
    auto value = [&](size_t key, size_t part) {
        std::array<double, 4> v{};
        size_t at = c.interpolation == 2 ? key * 3 + part : key;
        for (size_t j = 0; j != comps; ++j)
            v[j] = c.values.at(at, j);
        return v;
    };
    auto normalised = [&](std::array<double, 4> v) {
        if (c.rotation) {
            double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
            if (l > 0)
                for (double& x : v)
                    x /= l;
        }
        return v;
    };
    if (t <= c.times.front())
        return normalised(value(0, 1));
    if (t >= c.times.back())
        return normalised(value(n - 1, 1));
    size_t k = size_t(std::upper_bound(c.times.begin(), c.times.end(), t) - c.times.begin()) - 1;
    double t0 = c.times[k], t1 = c.times[k + 1], d = t1 - t0;
    double s = (t - t0) / d;
    if (c.interpolation == 1)
        return normalised(value(k, 1));
    std::array<double, 4> out{};
    if (c.interpolation == 2) {
        double s2 = s * s, s3 = s2 * s;
        std::array<double, 4> p0 = value(k, 1), b0 = value(k, 2), p1 = value(k + 1, 1), a1 = value(k + 1, 0);
        for (size_t j = 0; j != comps; ++j)
            out[j] = (2 * s3 - 3 * s2 + 1) * p0[j] + (s3 - 2 * s2 + s) * d * b0[j] + (-2 * s3 + 3 * s2) * p1[j] +
                     (s3 - s2) * d * a1[j];
        return normalised(out);
    }
    std::array<double, 4> a = value(k, 1), b = value(k + 1, 1);
    if (!c.rotation) {
        for (size_t j = 0; j != comps; ++j)
            out[j] = a[j] + (b[j] - a[j]) * s;
        return out;
    }
    // glTF's slerp takes the shorter arc.
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (dot < 0) {
        for (double& x : b)
            x = -x;
        dot = -dot;
    }
    if (dot > 0.9995) {
        for (size_t j = 0; j != 4; ++j)
            out[j] = a[j] + (b[j] - a[j]) * s;
        return normalised(out);
    }
    double theta = std::acos(std::min(dot, 1.0));
    double wa = std::sin((1 - s) * theta) / std::sin(theta), wb = std::sin(s * theta) / std::sin(theta);
    for (size_t j = 0; j != 4; ++j)
        out[j] = a[j] * wa + b[j] * wb;
    return normalised(out);
}

// The frames an animation this long needs at 30 per second, the first at time 0.
constexpr double max_animation_frames = 1 << 20;
// And keys over all bones, so that a small document cannot ask for endless memory.
constexpr double max_animation_samples = 1 << 24;

void read_animation(const tinygltf::Model& g, const node_tree& tree, const std::vector<int>& joints,
                    const std::vector<int>& bone_of_node, const std::vector<pose_matrix>& between, model& out)
{
    if (g.animations.empty() || joints.empty())
        return;
    const tinygltf::Animation& a = g.animations[0];
    std::string name = "animation 0";
    // Per bone: its translation and rotation channels, if any.
    std::vector<int> translation(joints.size(), -1), rotation(joints.size(), -1);
    std::vector<channel> channels;
    double end = 0;
    for (size_t i = 0; i != a.channels.size(); ++i) {
        const tinygltf::AnimationChannel& c = a.channels[i];
        std::string where = name + " channel " + std::to_string(i);
        if (c.sampler < 0 || size_t(c.sampler) >= a.samplers.size())
            refuse(where + ": sampler " + std::to_string(c.sampler) + " does not exist");
        if (c.target_node < 0)
            continue;  // a target of an extension
        if (size_t(c.target_node) >= g.nodes.size())
            refuse(where + ": node " + std::to_string(c.target_node) + " does not exist");
        int b = bone_of_node[size_t(c.target_node)];
        bool is_rotation = c.target_path == "rotation";
        if (b < 0 || (!is_rotation && c.target_path != "translation"))
            continue;
        const tinygltf::AnimationSampler& s = a.samplers[size_t(c.sampler)];
        channel ch;
        ch.rotation = is_rotation;
        if (s.interpolation == "STEP")
            ch.interpolation = 1;
        else if (s.interpolation == "CUBICSPLINE")
            ch.interpolation = 2;
        else if (s.interpolation != "LINEAR" && !s.interpolation.empty())
            refuse(where + ": unknown interpolation \"" + s.interpolation + "\"");
        accessor_values input = read_accessor(g, s.input, where + " times", scalar_floats);
        ch.values = read_accessor(g, s.output, where + " values", is_rotation ? rotations : vec3_floats);
        if (!all_finite(input) || !all_finite(ch.values))
            refuse(where + ": times or values are not finite");
        ch.times = std::move(input.values);
        if (ch.times.empty())
            refuse(where + ": no keys");
        for (size_t k = 1; k < ch.times.size(); ++k) {
            if (!(ch.times[k] > ch.times[k - 1]))
                refuse(where + ": its times do not increase");
        }
        size_t per_key = ch.interpolation == 2 ? 3 : 1;
        if (ch.values.count / per_key < ch.times.size())
            refuse(where + ": " + std::to_string(ch.values.count) + " values for " + std::to_string(ch.times.size()) +
                   " times");
        end = std::max(end, ch.times.back());
        channels.push_back(std::move(ch));
        (is_rotation ? rotation : translation)[size_t(b)] = int(channels.size() - 1);
    }
    if (channels.empty())
        return;
    double frames = std::floor(end * frames_per_second + 0.5) + 1;
    if (frames > max_animation_frames)
        refuse(name + " lasts " + std::to_string(end) + " s, more frames than a host model holds");
    int total = int(frames);
    size_t animated = 0;
    for (size_t b = 0; b != joints.size(); ++b)
        animated += translation[b] >= 0 || rotation[b] >= 0;
    if (double(animated) * frames > max_animation_samples)
        refuse(name + ": " + std::to_string(animated) + " bones over " + std::to_string(total) +
               " frames are more keys than a host model holds");

    for (size_t b = 0; b != joints.size(); ++b) {
        if (translation[b] < 0 && rotation[b] < 0)
            continue;
        const tinygltf::Node& node = g.nodes[size_t(joints[b])];
        bone& host = out.bones[b];
        pose_matrix rinv = invert_affine(rest_matrix(host));
        std::deque<msPositionKey> positions;
        std::deque<msRotationKey> rotations;
        bool still_position = true, still_rotation = true;
        for (int k = 1; k <= total; ++k) {
            double t = double(k - 1) / frames_per_second;
            tinygltf::Node posed = node;
            posed.children.clear();
            posed.matrix.clear();
            if (!node.matrix.empty()) {
                // A matrix node's pose is its matrix; channels replace its parts.
                pose_matrix l = tree.local[size_t(joints[b])];
                posed.translation = {l.m[3][0], l.m[3][1], l.m[3][2]};
                pose_quaternion q = gltf_rotation(without_scale(l));
                posed.rotation = {q.x, q.y, q.z, q.w};
            }
            if (translation[b] >= 0) {
                std::array<double, 4> v = channel_value(channels[size_t(translation[b])], t);
                posed.translation = {v[0], v[1], v[2]};
            }
            if (rotation[b] >= 0) {
                std::array<double, 4> v = channel_value(channels[size_t(rotation[b])], t);
                posed.rotation = {v[0], v[1], v[2], v[3]};
            }
            posed.scale.clear();
            pose_matrix f = multiply(node_matrix(posed, size_t(joints[b])), between[b]);
            pose_matrix key = multiply(without_scale(f), rinv);
            std::array<double, 3> angles = euler_xyz_angles(key);
            std::string where = name + " at frame " + std::to_string(k);
            msRotationKey rk{
                float(k),
                {f32_or_refuse(angles[0], where), f32_or_refuse(angles[1], where), f32_or_refuse(angles[2], where)}};
            msPositionKey pk{float(k),
                             {f32_or_refuse(key.m[3][0], where), f32_or_refuse(key.m[3][1], where),
                              f32_or_refuse(key.m[3][2], where)}};
            if (!positions.empty())
                still_position =
                    still_position && std::memcmp(pk.Position, positions.back().Position, sizeof pk.Position) == 0;
            if (!rotations.empty())
                still_rotation =
                    still_rotation && std::memcmp(rk.Rotation, rotations.back().Rotation, sizeof rk.Rotation) == 0;
            positions.push_back(pk);
            rotations.push_back(rk);
        }
        // A key at every frame, since the host interpolates between keys with curves that a
        // dropped key would bend; a pose that never changes is one key, as the animation
        // import keeps it.
        if (still_position)
            positions.resize(1);
        if (still_rotation)
            rotations.resize(1);
        host.position_keys.insert(host.position_keys.end(), positions.begin(), positions.end());
        host.rotation_keys.insert(host.rotation_keys.end(), rotations.begin(), rotations.end());
    }
    out.total_frames = total;
    out.current_frame = 0;
}

// A mesh of the host names its vertices and normals with u16 indices.
constexpr size_t max_host_vertices = 65536;

// Without normals a viewer shows a triangle flat, by the normal of its corners' winding;
// the host gets that normal at every corner, each distinct normal once in the mesh's list.
void flat_normal(mesh& me, triangle& t, std::map<std::array<uint32_t, 3>, uint16_t>& known, const std::string& where)
{
    std::array<double, 3> u = face_normal(me, t);
    vec3 n = {float(u[0]), float(u[1]), float(u[2])};
    auto [found, added] =
        known.try_emplace({std::bit_cast<uint32_t>(n[0]), std::bit_cast<uint32_t>(n[1]), std::bit_cast<uint32_t>(n[2])},
                          uint16_t(me.normals.size()));
    if (added) {
        if (me.normals.size() == max_host_vertices)
            refuse(where + ": more than " + std::to_string(max_host_vertices) +
                   " distinct flat normals, more than a host mesh holds; give the mesh normals");
        me.normals.push_back(n);
    }
    uint16_t index = found->second;
    t.normals = {index, index, index};
    for (size_t c = 0; c != 3; ++c)
        t.set_corner_normal(c, n);
}

void read_primitive(const tinygltf::Model& g, const tinygltf::Primitive& p, const std::string& where,
                    const pose_matrix* transform, const std::vector<int>* bone_of_joint, mesh& me)
{
    if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) {
        static const char* const modes[] = {"points",    "lines",           "line loops",   "line strips",
                                            "triangles", "triangle strips", "triangle fans"};
        std::string mode = p.mode >= 0 && p.mode < 7 ? modes[p.mode] : "mode " + std::to_string(p.mode);
        refuse(where + ": a primitive of " + mode + "; only triangles are read");
    }
    auto attribute = [&](const char* key) {
        auto found = p.attributes.find(key);
        return found == p.attributes.end() ? -1 : found->second;
    };
    if (attribute("POSITION") < 0)
        refuse(where + ": a primitive without POSITION");
    bool quantized =
        std::find(g.extensionsUsed.begin(), g.extensionsUsed.end(), "KHR_mesh_quantization") != g.extensionsUsed.end();
    accessor_values positions =
        read_accessor(g, attribute("POSITION"), where + " POSITION", quantized ? quantized_positions : vec3_floats);
    size_t count = positions.count;
    if (count > max_host_vertices)
        refuse(where + ": " + std::to_string(count) + " vertices, more than the " + std::to_string(max_host_vertices) +
               " a host mesh holds");
    auto same_count = [&](const accessor_values& a, const char* what) {
        if (a.count != count)
            refuse(where + ": " + std::to_string(a.count) + " " + what + " for " + std::to_string(count) +
                   " positions");
    };
    accessor_values normals, texcoords, joints, weights;
    bool has_normals = attribute("NORMAL") >= 0;
    if (has_normals) {
        normals = read_accessor(g, attribute("NORMAL"), where + " NORMAL", quantized ? quantized_normals : normal_list);
        same_count(normals, "normals");
    }
    if (attribute("TEXCOORD_0") >= 0) {
        texcoords = read_accessor(g, attribute("TEXCOORD_0"), where + " TEXCOORD_0",
                                  quantized ? quantized_texcoords : texcoord_list);
        same_count(texcoords, "texture coordinates");
    }
    bool skinned = bone_of_joint && attribute("JOINTS_0") >= 0 && attribute("WEIGHTS_0") >= 0;
    if (skinned) {
        joints = read_accessor(g, attribute("JOINTS_0"), where + " JOINTS_0", joint_list);
        weights = read_accessor(g, attribute("WEIGHTS_0"), where + " WEIGHTS_0", weight_list);
        same_count(joints, "joints");
        same_count(weights, "weights");
    }

    pose_matrix normal_matrix;
    if (transform) {
        // Normals turn with the inverse transpose, which for row vectors is the transposed
        // inverse too.
        pose_matrix inverse = invert_affine(*transform);
        for (int i = 0; i != 3; ++i)
            for (int j = 0; j != 3; ++j)
                normal_matrix.m[i][j] = inverse.m[j][i];
    }
    for (size_t i = 0; i != count; ++i) {
        vertex& v = me.vertices.emplace_back();
        double x = positions.at(i, 0), y = positions.at(i, 1), z = positions.at(i, 2);
        if (transform) {
            const auto& m = transform->m;
            double px = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
            double py = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
            double pz = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
            x = px, y = py, z = pz;
        }
        v.position = {f32_or_refuse(x, where + " POSITION"), f32_or_refuse(y, where + " POSITION"),
                      f32_or_refuse(z, where + " POSITION")};
        if (!texcoords.values.empty())
            v.texcoord = {f32_or_refuse(texcoords.at(i, 0), where + " TEXCOORD_0"),
                          f32_or_refuse(texcoords.at(i, 1), where + " TEXCOORD_0")};
        if (has_normals) {
            double nx = normals.at(i, 0), ny = normals.at(i, 1), nz = normals.at(i, 2);
            if (transform) {
                const auto& m = normal_matrix.m;
                std::array<double, 3> n =
                    unit_or_zero(nx * m[0][0] + ny * m[1][0] + nz * m[2][0], nx * m[0][1] + ny * m[1][1] + nz * m[2][1],
                                 nx * m[0][2] + ny * m[1][2] + nz * m[2][2]);
                if (n != std::array<double, 3>{0, 0, 0})
                    nx = n[0], ny = n[1], nz = n[2];
            }
            me.normals.push_back({f32_or_refuse(nx, where + " NORMAL"), f32_or_refuse(ny, where + " NORMAL"),
                                  f32_or_refuse(nz, where + " NORMAL")});
        }
        if (skinned) {
            struct entry {
                int bone;
                float weight;
            };
            entry e[4];
            int n = 0;
            for (size_t c = 0; c != 4; ++c) {
                double w = weights.at(i, c);
                if (!std::isfinite(w) || w < 0 || w > 1.0001)
                    refuse(where + " WEIGHTS_0: vertex " + std::to_string(i) + " has the weight " + std::to_string(w) +
                           "; weights are numbers from 0 to 1");
                double j = joints.at(i, c);
                if (j >= double(bone_of_joint->size()))
                    refuse(where + " JOINTS_0: vertex " + std::to_string(i) + " names joint " +
                           std::to_string(size_t(j)) + " of a skin of " + std::to_string(bone_of_joint->size()));
                int b = (*bone_of_joint)[size_t(j)];
                if (w == 0 || b < 0)
                    continue;
                int k = 0;
                while (k != n && e[k].bone != b)
                    ++k;
                if (k == n)
                    e[n++] = {b, 0.0f};
                e[k].weight += float(w);
            }
            // As the importer: largest first, the first bone the vertex's own, the others the
            // extra bones, and the first three weights as rounded percentages.
            std::stable_sort(e, e + n, [](const entry& a, const entry& b) { return a.weight > b.weight; });
            if (n > 0)
                v.bone = e[0].bone;
            for (int k = 1; k < n; ++k)
                v.bones[size_t(k - 1)] = e[k].bone;
            if (n >= 2)
                for (int k = 0; k < std::min(n, 3); ++k)
                    v.weights[size_t(k)] = int(e[k].weight * 100.0f + 0.501f);
        }
    }

    std::vector<uint32_t> indices;
    if (p.indices >= 0) {
        accessor_values list = read_accessor(g, p.indices, where + " indices", index_list);
        indices.reserve(list.count);
        for (size_t i = 0; i != list.count; ++i) {
            double v = list.values[i];
            if (v >= double(count))
                refuse(where + ": index " + std::to_string(size_t(v)) + " (at " + std::to_string(i) + ") is past its " +
                       std::to_string(count) + " vertices");
            indices.push_back(uint32_t(v));
        }
    } else {
        for (size_t i = 0; i != count; ++i)
            indices.push_back(uint32_t(i));
    }
    if (indices.size() % 3)
        refuse(where + ": " + std::to_string(indices.size()) + " indices do not make whole triangles");
    std::map<std::array<uint32_t, 3>, uint16_t> flat;
    for (size_t i = 0; i != indices.size(); i += 3) {
        triangle& t = me.add_triangle();
        for (size_t c = 0; c != 3; ++c) {
            uint32_t v = indices[i + c];
            t.vertices[c] = uint16_t(v);
            t.texcoords[c] = me.vertices[v].texcoord;
            if (has_normals) {
                t.normals[c] = uint16_t(v);
                t.set_corner_normal(c, me.normals[v]);
            }
        }
        if (!has_normals)
            flat_normal(me, t, flat, where);
    }
}

std::string percent_decoded(std::string_view s)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The game's name of the texture an image shows: the image's name (this program names the
// images it embeds as the game does, act\act_body), or the file name of its URI; either without
// an image file's extension. Backslashes belong to the game's name, so only '/' ends a URI's
// folder.
std::string game_texture_of_image(const tinygltf::Model& g, int texture)
{
    if (texture < 0 || size_t(texture) >= g.textures.size())
        return "";
    int source = g.textures[size_t(texture)].source;
    if (source < 0 || size_t(source) >= g.images.size())
        return "";
    const tinygltf::Image& image = g.images[size_t(source)];
    std::string name = image.name;
    if (name.empty() && image.uri.compare(0, 5, "data:") != 0) {
        std::string_view uri = image.uri;
        size_t query = uri.find_first_of("?#");
        if (query != std::string_view::npos)
            uri = uri.substr(0, query);
        size_t slash = uri.rfind('/');
        name = percent_decoded(slash == std::string_view::npos ? uri : uri.substr(slash + 1));
    }
    for (std::string_view extension : {".png", ".jpg", ".jpeg", ".dds", ".tga", ".webp", ".ktx2"}) {
        if (name.size() > extension.size() &&
            ascii_iequal(std::string_view(name).substr(name.size() - extension.size()), extension)) {
            name.resize(name.size() - extension.size());
            break;
        }
    }
    return host_text(name);
}

// The host's diffuse texture of a game texture name, as the importer makes it when no texture
// folder is known: the name and ".dds" (the exporter takes it whole, or what follows a
// "textures\" in it).
std::string host_texture_path(const std::string& game_name)
{
    return game_name.empty() ? game_name : game_name + ".dds";
}

// A text that the program keeps in the extras of a glTF object ({"comment": "..."}), as this
// program writes it and as Blender writes its custom properties back; nothing when it is not
// there or not text.
std::optional<std::string> extras_text(const tinygltf::Value& extras, const char* key)
{
    if (!extras.IsObject() || !extras.Has(key))
        return std::nullopt;
    const tinygltf::Value& v = extras.Get(key);
    if (!v.IsString())
        return std::nullopt;
    return host_text(v.Get<std::string>());
}

}  // namespace

std::string host_text(const std::string& utf8)
{
    try {
        return utf8_to_cp1251(utf8);
    } catch (const cp1251_error&) {
    }
    // Character by character: a UTF-8 sequence is a lead byte and its continuation bytes.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80)
            ++n;
        try {
            out += utf8_to_cp1251(std::string_view(utf8).substr(i, n));
        } catch (const cp1251_error&) {
            out += '?';
        }
        i += n;
    }
    return out;
}

model read_scene(const tinygltf::Model& g)
{
    for (const std::string& e : g.extensionsRequired) {
        if (e != "KHR_mesh_quantization")
            refuse("the document needs the glTF extension " + e + ", which this program does not read");
    }
    node_tree tree = read_nodes(g);
    model out;

    for (size_t i = 0; i != g.materials.size(); ++i) {
        const tinygltf::Material& src = g.materials[i];
        material& ma = out.materials.emplace_back();
        ma.name = host_text(src.name);
        // What this program wrote is exact; without it, the texture the material shows.
        if (std::optional<std::string> texture = extras_text(src.extras, "diffuse_texture"))
            ma.diffuse_texture = std::move(*texture);
        else
            ma.diffuse_texture =
                host_texture_path(game_texture_of_image(g, src.pbrMetallicRoughness.baseColorTexture.index));
        ma.comment = extras_text(src.extras, "comment").value_or("");
    }

    // Bones: the first skin's joints, in order; a bone's parent is its nearest joint above it.
    std::vector<int> joints;
    std::vector<int> bone_of_node(g.nodes.size(), -1);
    std::vector<pose_matrix> between;  // from a joint's node parent to its parent joint
    if (!g.skins.empty()) {
        const tinygltf::Skin& skin = g.skins[0];
        for (size_t j = 0; j != skin.joints.size(); ++j) {
            int n = skin.joints[j];
            if (n < 0 || size_t(n) >= g.nodes.size())
                refuse("skin 0: joint " + std::to_string(j) + " is node " + std::to_string(n) +
                       ", which does not exist");
            if (bone_of_node[size_t(n)] >= 0)
                refuse("skin 0: node " + std::to_string(n) + " is a joint twice");
            bone_of_node[size_t(n)] = int(j);
            joints.push_back(n);
        }
        for (size_t j = 0; j != joints.size(); ++j) {
            size_t n = size_t(joints[j]);
            bone& b = out.bones.emplace_back();
            b.name = host_text(g.nodes[n].name);
            b.comment = extras_text(g.nodes[n].extras, "comment").value_or("");
            if (b.name.empty())
                b.name = "joint" + std::to_string(j);
            int above = tree.parent[n];
            while (above >= 0 && bone_of_node[size_t(above)] < 0)
                above = tree.parent[size_t(above)];
            pose_matrix parent_global;
            if (above >= 0)
                parent_global = tree.global[size_t(above)];
            pose_matrix to_parent = invert_affine(parent_global);
            pose_matrix node_parent = tree.parent[n] >= 0 ? tree.global[size_t(tree.parent[n])] : pose_matrix{};
            between.push_back(multiply(node_parent, to_parent));
            pose_matrix local = without_scale(multiply(tree.global[n], to_parent));
            std::array<double, 3> angles = euler_xyz_angles(local);
            std::string where = "joint \"" + g.nodes[n].name + "\"";
            for (size_t k = 0; k != 3; ++k) {
                b.position[k] = f32_or_refuse(local.m[3][k], where);
                b.rotation[k] = f32_or_refuse(angles[k], where);
            }
        }
        // Parent names once every bone has its name.
        for (size_t j = 0; j != joints.size(); ++j) {
            int above = tree.parent[size_t(joints[j])];
            while (above >= 0 && bone_of_node[size_t(above)] < 0)
                above = tree.parent[size_t(above)];
            if (above >= 0)
                out.bones[j].parent = out.bones[size_t(bone_of_node[size_t(above)])].name;
        }
    }

    // Meshes: every mesh node of the default scene (or, without scenes, of every root node).
    std::vector<int> roots;
    if (!g.scenes.empty()) {
        size_t s = g.defaultScene >= 0 && size_t(g.defaultScene) < g.scenes.size() ? size_t(g.defaultScene) : 0;
        for (int n : g.scenes[s].nodes) {
            if (n < 0 || size_t(n) >= g.nodes.size())
                refuse("scene " + std::to_string(s) + ": node " + std::to_string(n) + " does not exist");
            roots.push_back(n);
        }
    } else {
        for (size_t n = 0; n != g.nodes.size(); ++n)
            if (tree.parent[n] < 0)
                roots.push_back(int(n));
    }
    if (!g.scenes.empty()) {
        size_t s = g.defaultScene >= 0 && size_t(g.defaultScene) < g.scenes.size() ? size_t(g.defaultScene) : 0;
        out.comment = extras_text(g.scenes[s].extras, "comment").value_or("");
    }
    int default_material = -1;
    std::vector<int> order;
    // A scene may name a node twice, or a node and its ancestor: each node's meshes come once.
    std::vector<char> seen(g.nodes.size(), 0);
    for (int r : roots) {
        std::vector<int> stack = {r};
        while (!stack.empty()) {
            int n = stack.back();
            stack.pop_back();
            if (seen[size_t(n)])
                continue;
            seen[size_t(n)] = 1;
            order.push_back(n);
            const std::vector<int>& children = g.nodes[size_t(n)].children;
            for (size_t c = children.size(); c-- != 0;)
                stack.push_back(children[c]);
        }
    }
    for (int n : order) {
        const tinygltf::Node& node = g.nodes[size_t(n)];
        if (node.mesh < 0)
            continue;
        if (size_t(node.mesh) >= g.meshes.size())
            refuse("node " + std::to_string(n) + ": mesh " + std::to_string(node.mesh) + " does not exist");
        const tinygltf::Mesh& src = g.meshes[size_t(node.mesh)];
        std::vector<int> bone_of_joint;
        bool skinned = node.skin >= 0;
        if (skinned) {
            if (size_t(node.skin) >= g.skins.size())
                refuse("node " + std::to_string(n) + ": skin " + std::to_string(node.skin) + " does not exist");
            for (int j : g.skins[size_t(node.skin)].joints) {
                if (j < 0 || size_t(j) >= g.nodes.size())
                    refuse("skin " + std::to_string(node.skin) + ": joint node " + std::to_string(j) +
                           " does not exist");
                bone_of_joint.push_back(bone_of_node[size_t(j)]);
            }
        }
        std::string base = host_text(src.name.empty() ? node.name : src.name);
        // Blender keeps a mesh's extras on the mesh, an object's on its node.
        std::optional<std::string> comment = extras_text(src.extras, "comment");
        if (!comment)
            comment = extras_text(node.extras, "comment");
        for (size_t p = 0; p != src.primitives.size(); ++p) {
            const tinygltf::Primitive& primitive = src.primitives[p];
            mesh& me = out.meshes.emplace_back();
            me.name = src.primitives.size() == 1 ? base : base + "_" + std::to_string(p);
            if (p == 0)
                me.comment = comment.value_or("");
            if (primitive.material >= 0) {
                if (size_t(primitive.material) >= g.materials.size())
                    refuse("mesh " + std::to_string(node.mesh) + ": material " + std::to_string(primitive.material) +
                           " does not exist");
                me.material = primitive.material;
            } else {
                // A model without a material cannot be exported; the detail-model import names
                // its material so too.
                if (default_material < 0) {
                    default_material = int(out.materials.size());
                    out.materials.emplace_back().name = "default";
                }
                me.material = default_material;
            }
            std::string where =
                "mesh " + std::to_string(node.mesh) + " (\"" + src.name + "\") primitive " + std::to_string(p);
            // A skinned mesh is in the skeleton's space; any other is placed by its node.
            read_primitive(g, primitive, where, skinned ? nullptr : &tree.global[size_t(n)],
                           skinned ? &bone_of_joint : nullptr, me);
        }
    }

    read_animation(g, tree, joints, bone_of_node, between, out);
    return out;
}

}  // namespace brakka::host
