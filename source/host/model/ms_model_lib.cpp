// The host calls of ms_model_lib.h on the records of ms_model.h.
//
// Plug-ins hand back whatever handles and indices they hold, so every call accepts null
// handles and out-of-range indices: setters then do nothing, getters give a neutral value
// (null, 0, -1 for "none", zeros for vectors).
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "ms_model.h"

using namespace brakka::host;

namespace {

model* get(msModel* h)
{
    return reinterpret_cast<model*>(h);
}
mesh* get(msMesh* h)
{
    return reinterpret_cast<mesh*>(h);
}
vertex* get(msVertex* h)
{
    return reinterpret_cast<vertex*>(h);
}
vertex* get(msVertexEx* h)
{
    return reinterpret_cast<vertex*>(h);
}
triangle* get(msTriangle* h)
{
    return reinterpret_cast<triangle*>(h);
}
triangle* get(msTriangleEx* h)
{
    return reinterpret_cast<triangle*>(h);
}
material* get(msMaterial* h)
{
    return reinterpret_cast<material*>(h);
}
bone* get(msBone* h)
{
    return reinterpret_cast<bone*>(h);
}

template <typename Handle, typename T> Handle* handle(T* record)
{
    return reinterpret_cast<Handle*>(record);
}

// Counts are ints on the host interface; a list never grows past what an int can index.
template <typename List> int count_of(const List& list)
{
    return list.size() > size_t(INT_MAX) ? INT_MAX : int(list.size());
}

template <typename List> auto* element(List& list, int index)
{
    using T = typename List::value_type;
    if (index < 0 || size_t(index) >= list.size())
        return static_cast<T*>(nullptr);
    return &list[size_t(index)];
}

template <typename List> int append(List& list)
{
    if (list.size() >= size_t(INT_MAX))
        return -1;
    list.emplace_back();
    return int(list.size() - 1);
}

template <typename T> int find_by_name(const std::deque<T>& list, const char* name)
{
    if (!name)
        return -1;
    for (size_t i = 0; i < list.size() && i < size_t(INT_MAX); ++i) {
        if (list[i].name == name)
            return int(i);
    }
    return -1;
}

std::string text_of(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Names: at most size characters, terminated when the text leaves room for it.
void copy_name(const std::string* text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    if (!text) {
        buffer[0] = '\0';
        return;
    }
    size_t n = std::min(text->size(), size_t(size));
    std::memcpy(buffer, text->data(), n);
    if (n < size_t(size))
        buffer[n] = '\0';
}

// Comments: with no buffer the length; otherwise at most size characters, not terminated
// (the caller terminates), and the number copied.
int copy_comment(const std::string* text, char* buffer, int size)
{
    if (!text)
        return 0;
    size_t length = std::min(text->size(), size_t(INT_MAX));
    if (!buffer)
        return int(length);
    if (size <= 0)
        return 0;
    size_t n = std::min(length, size_t(size));
    std::memcpy(buffer, text->data(), n);
    return int(n);
}

// Element by element, both ways: two or three floats, set and read for every vertex and corner
// of a large model, where a call to memmove would cost more than the copy.
template <size_t n> void store(std::array<float, n>& to, const float* from)
{
    if (from) {
        for (size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

template <size_t n> void load(const std::array<float, n>* from, float* to)
{
    if (!to)
        return;
    for (size_t i = 0; i < n; ++i)
        to[i] = from ? (*from)[i] : 0.0f;
}

// A triangle's three indices, element by element as store does: a call to memmove for six
// bytes cost more than the rest of the call.
void copy_indices(const uint16_t* from, uint16_t* to)
{
    for (size_t i = 0; i < 3; ++i)
        to[i] = from[i];
}

bool is_position(int position)
{
    return position >= 0 && position < 3;
}

// A triangle's normal index is a u16, so only the first 65536 entries of a list can be named.
constexpr size_t addressable_normals = size_t(UINT16_MAX) + 1;

std::array<uint32_t, 3> bits_of(const vec3& v)
{
    return {std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(v[1]), std::bit_cast<uint32_t>(v[2])};
}

// Once the list is full a corner takes an equal normal already there: an importer sets one
// normal per vertex on every corner that uses it, so a mesh that u16 vertex indices can hold
// never needs more normals than that, although it sets three per triangle.
//
// The table holds each distinct normal of the list once, with at least twice as many slots,
// so that a mesh of a few distinct normals keeps a small table that stays in the cache.
constexpr size_t first_lookup_slots = 1024;

// Three words compared in line: this runs for every corner of a large mesh.
bool equal_bits(const std::array<uint32_t, 3>& a, const std::array<uint32_t, 3>& b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

size_t slot_of(const std::array<uint32_t, 3>& bits, size_t mask)
{
    uint64_t h = (uint64_t(bits[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(bits[1]) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(bits[2]) * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    return size_t(h) & mask;
}

// The entries of a table that has grown too full, in one twice its size; they are distinct.
void grow_lookup(const mesh& m, std::vector<uint32_t>& slots)
{
    std::vector<uint32_t> larger(slots.size() * 2, 0);
    const size_t mask = larger.size() - 1;
    for (uint32_t entry : slots) {
        if (entry == 0)
            continue;
        size_t s = slot_of(bits_of(m.normals[entry - 1]), mask);
        while (larger[s] != 0)
            s = (s + 1) & mask;
        larger[s] = entry;
    }
    slots.swap(larger);
}

// Out of line: it runs once a mesh, and the lookup of every corner stays small.
[[gnu::noinline]] void build_lookup(mesh& m)
{
    std::vector<uint32_t>& slots = m.shared_normals.slots;
    slots.assign(first_lookup_slots, 0);
    std::vector<uint16_t> first_equal(addressable_normals);
    size_t entries = 0;
    for (size_t i = 0; i < addressable_normals; ++i) {
        const std::array<uint32_t, 3> bits = bits_of(m.normals[i]);
        // A run of equal entries (a flat part of the mesh) needs no look-up after its first.
        if (i != 0 && equal_bits(bits, bits_of(m.normals[i - 1]))) {
            first_equal[i] = first_equal[i - 1];
            continue;
        }
        const size_t mask = slots.size() - 1;
        for (size_t s = slot_of(bits, mask);; s = (s + 1) & mask) {
            if (slots[s] == 0) {
                slots[s] = uint32_t(i + 1);
                first_equal[i] = uint16_t(i);
                ++entries;
                break;
            }
            if (equal_bits(bits_of(m.normals[slots[s] - 1]), bits)) {
                first_equal[i] = uint16_t(slots[s] - 1);  // the first of equal ones
                break;
            }
        }
        if (entries * 2 > slots.size())
            grow_lookup(m, slots);
    }
    // Each vertex starts from what its corners so far were given, as its first equal entry:
    // the corners that filled the list are most of those a vertex has.
    std::vector<uint16_t>& last = m.shared_normals.last_of_vertex;
    last.assign(addressable_normals, 0);
    for (const triangle& t : m.triangles) {
        for (size_t c = 0; c != 3; ++c)
            last[t.vertices[c]] = first_equal[t.normals[c]];
    }
}

std::optional<uint16_t> shared_normal(mesh& m, const vec3& normal, uint16_t vertex)
{
    if (m.shared_normals.slots.empty())
        build_lookup(m);
    uint16_t& last = m.shared_normals.last_of_vertex[vertex];
    if (same_bits(m.normals[last], normal))
        return last;
    const std::array<uint32_t, 3> key = bits_of(normal);
    const std::vector<uint32_t>& slots = m.shared_normals.slots;
    const size_t mask = slots.size() - 1;
    for (size_t s = slot_of(key, mask); slots[s] != 0; s = (s + 1) & mask) {
        const uint32_t index = slots[s] - 1;
        if (equal_bits(bits_of(m.normals[index]), key)) {
            last = uint16_t(index);
            return last;
        }
    }
    return std::nullopt;
}

// A mesh that has set this many corner normals is a large one: its list gets room for every
// entry a u16 can name at once, instead of being copied at every doubling on the way there.
constexpr size_t large_normal_list = 4096;

// vertex: the corner's vertex index, whose last answer is tried first.
std::optional<uint16_t> normal_slot(mesh& m, const vec3& normal, uint16_t vertex)
{
    if (m.normals.size() < addressable_normals) {
        if (m.normals.size() == m.normals.capacity() && m.normals.size() >= large_normal_list)
            m.normals.reserve(addressable_normals);
        m.normals.push_back(normal);
        return uint16_t(m.normals.size() - 1);
    }
    return shared_normal(m, normal, vertex);
}

// The two common cases of a corner normal in line, without a call: the list has room for one
// more entry without growing, or it is full and the vertex's last answer has the bits. Both give
// what set_normal gives; false, with nothing changed, for every other case.
inline bool set_listed_normal(triangle& t, size_t corner, const vec3& normal)
{
    mesh* m = t.owner;
    if (m == nullptr || !m->corners_in_list)
        return false;
    const size_t size = m->normals.size();
    uint16_t index;
    if (size < addressable_normals && size != m->normals.capacity()) {
        m->normals.push_back(normal);
        index = uint16_t(size);
    } else if (size == addressable_normals && !m->shared_normals.slots.empty()) {
        index = m->shared_normals.last_of_vertex[t.vertices[corner]];
        if (!same_bits(m->normals[index], normal))
            return false;
    } else {
        return false;
    }
    t.normals[corner] = index;
    t.set_corner_to_entry(corner);
    return true;
}

// Exporters read normals through the indices and the mesh's list, not the corners. The entry
// found holds the corner's bits, so the corner need not be matched against it again. Out of
// line: the common cases above run three times for every triangle of a large model.
[[gnu::noinline]] void set_normal(triangle& t, size_t corner, const vec3& normal)
{
    if (t.owner) {
        if (std::optional<uint16_t> index = normal_slot(*t.owner, normal, t.vertices[corner])) {
            t.normals[corner] = *index;
            t.set_corner_to_entry(corner);
            return;
        }
    }
    t.set_corner_normal(corner, normal);
}

}  // namespace

extern "C" {

// Model.

msModel* msModel_Create()
{
    return to_handle(new model());
}

void msModel_Destroy(msModel* m)
{
    delete get(m);
}

int msModel_GetMeshCount(msModel* m)
{
    return get(m) ? count_of(get(m)->meshes) : 0;
}

int msModel_AddMesh(msModel* m)
{
    return get(m) ? append(get(m)->meshes) : -1;
}

msMesh* msModel_GetMeshAt(msModel* m, int index)
{
    return get(m) ? handle<msMesh>(element(get(m)->meshes, index)) : nullptr;
}

int msModel_FindMeshByName(msModel* m, const char* name)
{
    return get(m) ? find_by_name(get(m)->meshes, name) : -1;
}

int msModel_GetMaterialCount(msModel* m)
{
    return get(m) ? count_of(get(m)->materials) : 0;
}

int msModel_AddMaterial(msModel* m)
{
    return get(m) ? append(get(m)->materials) : -1;
}

msMaterial* msModel_GetMaterialAt(msModel* m, int index)
{
    return get(m) ? handle<msMaterial>(element(get(m)->materials, index)) : nullptr;
}

int msModel_FindMaterialByName(msModel* m, const char* name)
{
    return get(m) ? find_by_name(get(m)->materials, name) : -1;
}

int msModel_GetBoneCount(msModel* m)
{
    return get(m) ? count_of(get(m)->bones) : 0;
}

int msModel_AddBone(msModel* m)
{
    return get(m) ? append(get(m)->bones) : -1;
}

msBone* msModel_GetBoneAt(msModel* m, int index)
{
    return get(m) ? handle<msBone>(element(get(m)->bones, index)) : nullptr;
}

int msModel_FindBoneByName(msModel* m, const char* name)
{
    return get(m) ? find_by_name(get(m)->bones, name) : -1;
}

int msModel_SetTotalFrames(msModel* m, int total)
{
    if (!get(m))
        return 0;
    get(m)->total_frames = total;
    return total;
}

int msModel_GetTotalFrames(msModel* m)
{
    return get(m) ? get(m)->total_frames : 0;
}

void msModel_SetFrame(msModel* m, int frame)
{
    if (get(m))
        get(m)->current_frame = frame;
}

int msModel_GetFrame(msModel* m)
{
    return get(m) ? get(m)->current_frame : 0;
}

void msModel_SetComment(msModel* m, const char* comment)
{
    if (get(m))
        get(m)->comment = text_of(comment);
}

int msModel_GetComment(msModel* m, char* buffer, int size)
{
    return copy_comment(get(m) ? &get(m)->comment : nullptr, buffer, size);
}

// Mesh.

void msMesh_SetName(msMesh* me, const char* name)
{
    if (get(me))
        get(me)->name = text_of(name);
}

void msMesh_GetName(msMesh* me, char* name, int size)
{
    copy_name(get(me) ? &get(me)->name : nullptr, name, size);
}

void msMesh_SetMaterialIndex(msMesh* me, int material)
{
    if (get(me))
        get(me)->material = material;
}

int msMesh_GetMaterialIndex(msMesh* me)
{
    return get(me) ? get(me)->material : -1;
}

void msMesh_SetComment(msMesh* me, const char* comment)
{
    if (get(me))
        get(me)->comment = text_of(comment);
}

int msMesh_GetComment(msMesh* me, char* buffer, int size)
{
    return copy_comment(get(me) ? &get(me)->comment : nullptr, buffer, size);
}

int msMesh_GetVertexCount(msMesh* me)
{
    return get(me) ? count_of(get(me)->vertices) : 0;
}

int msMesh_AddVertex(msMesh* me)
{
    return get(me) ? append(get(me)->vertices) : -1;
}

msVertex* msMesh_GetVertexAt(msMesh* me, int index)
{
    return get(me) ? handle<msVertex>(element(get(me)->vertices, index)) : nullptr;
}

msVertexEx* msMesh_GetVertexExAt(msMesh* me, int index)
{
    return get(me) ? handle<msVertexEx>(element(get(me)->vertices, index)) : nullptr;
}

int msMesh_GetTriangleCount(msMesh* me)
{
    return get(me) ? count_of(get(me)->triangles) : 0;
}

int msMesh_AddTriangle(msMesh* me)
{
    if (!get(me) || get(me)->triangles.size() >= size_t(INT_MAX))
        return -1;
    get(me)->add_triangle();
    return int(get(me)->triangles.size() - 1);
}

msTriangle* msMesh_GetTriangleAt(msMesh* me, int index)
{
    return get(me) ? handle<msTriangle>(element(get(me)->triangles, index)) : nullptr;
}

msTriangleEx* msMesh_GetTriangleExAt(msMesh* me, int index)
{
    return get(me) ? handle<msTriangleEx>(element(get(me)->triangles, index)) : nullptr;
}

int msMesh_GetVertexNormalCount(msMesh* me)
{
    return get(me) ? count_of(get(me)->normals) : 0;
}

int msMesh_AddVertexNormal(msMesh* me)
{
    return get(me) ? append(get(me)->normals) : -1;
}

void msMesh_SetVertexNormalAt(msMesh* me, int index, const msVec3 normal)
{
    vec3* entry = get(me) ? element(get(me)->normals, index) : nullptr;
    if (!entry || !normal)
        return;
    vec3 now = *entry;
    store(now, normal);
    if (same_bits(now, *entry))
        return;
    // Corners that may be this entry keep what they were told; once, for the whole mesh, so
    // that a plug-in setting every entry pays one pass. An entry no corner was matched with yet
    // (a new one, as an importer sets it) costs nothing.
    if (get(me)->corners_in_list && size_t(index) < get(me)->named_entries)
        get(me)->keep_corners();
    *entry = now;
    get(me)->shared_normals = {};
}

void msMesh_GetVertexNormalAt(msMesh* me, int index, msVec3 normal)
{
    load(get(me) ? element(get(me)->normals, index) : nullptr, normal);
}

// Vertex.

void msVertex_SetVertex(msVertex* v, const msVec3 position)
{
    if (get(v))
        store(get(v)->position, position);
}

void msVertex_GetVertex(msVertex* v, msVec3 position)
{
    load(get(v) ? &get(v)->position : nullptr, position);
}

void msVertex_SetTexCoords(msVertex* v, const msVec2 uv)
{
    if (get(v))
        store(get(v)->texcoord, uv);
}

void msVertex_GetTexCoords(msVertex* v, msVec2 uv)
{
    load(get(v) ? &get(v)->texcoord : nullptr, uv);
}

void msVertex_SetBoneIndex(msVertex* v, int bone)
{
    if (get(v))
        get(v)->bone = bone;
}

int msVertex_GetBoneIndex(msVertex* v)
{
    return get(v) ? get(v)->bone : -1;
}

// Extended vertex.

void msVertexEx_SetBoneIndices(msVertexEx* v, int position, int bone)
{
    if (get(v) && is_position(position))
        get(v)->bones[size_t(position)] = bone;
}

int msVertexEx_GetBoneIndices(msVertexEx* v, int position)
{
    return get(v) && is_position(position) ? get(v)->bones[size_t(position)] : -1;
}

void msVertexEx_SetBoneWeights(msVertexEx* v, int position, int weight)
{
    if (get(v) && is_position(position))
        get(v)->weights[size_t(position)] = weight;
}

int msVertexEx_GetBoneWeights(msVertexEx* v, int position)
{
    return get(v) && is_position(position) ? get(v)->weights[size_t(position)] : 0;
}

// Triangle.

void msTriangle_SetVertexIndices(msTriangle* t, const uint16_t indices[3])
{
    if (get(t) && indices)
        copy_indices(indices, get(t)->vertices.data());
}

void msTriangle_GetVertexIndices(msTriangle* t, uint16_t indices[3])
{
    if (!indices)
        return;
    if (get(t))
        copy_indices(get(t)->vertices.data(), indices);
    else
        std::fill(indices, indices + 3, uint16_t(0));
}

void msTriangle_SetNormalIndices(msTriangle* t, const uint16_t indices[3])
{
    if (!get(t) || !indices)
        return;
    if (!std::equal(indices, indices + 3, get(t)->normals.begin()))
        get(t)->keep_corners();
    std::copy(indices, indices + 3, get(t)->normals.begin());
}

void msTriangle_GetNormalIndices(msTriangle* t, uint16_t indices[3])
{
    if (!indices)
        return;
    if (get(t))
        copy_indices(get(t)->normals.data(), indices);
    else
        std::fill(indices, indices + 3, uint16_t(0));
}

void msTriangle_SetSmoothingGroup(msTriangle* t, int group)
{
    if (get(t))
        get(t)->smoothing_group = group;
}

int msTriangle_GetSmoothingGroup(msTriangle* t)
{
    return get(t) ? get(t)->smoothing_group : 0;
}

// Extended triangle.

void msTriangleEx_SetNormal(msTriangleEx* t, int corner, const msVec3 normal)
{
    triangle* tri = get(t);
    if (!tri || !normal || !is_position(corner))
        return;
    vec3 value;
    store(value, normal);
    if (!set_listed_normal(*tri, size_t(corner), value))
        set_normal(*tri, size_t(corner), value);
}

void msTriangleEx_GetNormal(msTriangleEx* t, int corner, msVec3 normal)
{
    if (!normal)
        return;
    vec3 value = get(t) && is_position(corner) ? get(t)->corner_normal(size_t(corner)) : vec3{};
    std::copy(value.begin(), value.end(), normal);
}

void msTriangleEx_SetTexCoord(msTriangleEx* t, int corner, const msVec2 uv)
{
    if (get(t) && is_position(corner))
        store(get(t)->texcoords[size_t(corner)], uv);
}

void msTriangleEx_GetTexCoord(msTriangleEx* t, int corner, msVec2 uv)
{
    load(get(t) && is_position(corner) ? &get(t)->texcoords[size_t(corner)] : nullptr, uv);
}

// Material.

void msMaterial_SetName(msMaterial* ma, const char* name)
{
    if (get(ma))
        get(ma)->name = text_of(name);
}

void msMaterial_GetName(msMaterial* ma, char* name, int size)
{
    copy_name(get(ma) ? &get(ma)->name : nullptr, name, size);
}

void msMaterial_SetDiffuseTexture(msMaterial* ma, const char* texture)
{
    if (get(ma))
        get(ma)->diffuse_texture = text_of(texture);
}

void msMaterial_GetDiffuseTexture(msMaterial* ma, char* texture, int size)
{
    copy_name(get(ma) ? &get(ma)->diffuse_texture : nullptr, texture, size);
}

void msMaterial_SetComment(msMaterial* ma, const char* comment)
{
    if (get(ma))
        get(ma)->comment = text_of(comment);
}

int msMaterial_GetComment(msMaterial* ma, char* buffer, int size)
{
    return copy_comment(get(ma) ? &get(ma)->comment : nullptr, buffer, size);
}

// Bone.

void msBone_SetName(msBone* b, const char* name)
{
    if (get(b))
        get(b)->name = text_of(name);
}

void msBone_GetName(msBone* b, char* name, int size)
{
    copy_name(get(b) ? &get(b)->name : nullptr, name, size);
}

void msBone_SetParentName(msBone* b, const char* name)
{
    if (get(b))
        get(b)->parent = text_of(name);
}

void msBone_GetParentName(msBone* b, char* name, int size)
{
    copy_name(get(b) ? &get(b)->parent : nullptr, name, size);
}

void msBone_SetPosition(msBone* b, const msVec3 position)
{
    if (get(b))
        store(get(b)->position, position);
}

void msBone_GetPosition(msBone* b, msVec3 position)
{
    load(get(b) ? &get(b)->position : nullptr, position);
}

void msBone_SetRotation(msBone* b, const msVec3 rotation)
{
    if (get(b))
        store(get(b)->rotation, rotation);
}

void msBone_GetRotation(msBone* b, msVec3 rotation)
{
    load(get(b) ? &get(b)->rotation : nullptr, rotation);
}

void msBone_SetComment(msBone* b, const char* comment)
{
    if (get(b))
        get(b)->comment = text_of(comment);
}

int msBone_GetComment(msBone* b, char* buffer, int size)
{
    return copy_comment(get(b) ? &get(b)->comment : nullptr, buffer, size);
}

int msBone_GetPositionKeyCount(msBone* b)
{
    return get(b) ? count_of(get(b)->position_keys) : 0;
}

msPositionKey* msBone_GetPositionKeyAt(msBone* b, int index)
{
    return get(b) ? element(get(b)->position_keys, index) : nullptr;
}

int msBone_AddPositionKey(msBone* b, float frame, const msVec3 position)
{
    if (!get(b) || !position)
        return -1;
    int index = append(get(b)->position_keys);
    if (index >= 0) {
        msPositionKey& k = get(b)->position_keys.back();
        k.fTime = frame;
        std::copy(position, position + 3, k.Position);
    }
    return index;
}

int msBone_GetRotationKeyCount(msBone* b)
{
    return get(b) ? count_of(get(b)->rotation_keys) : 0;
}

msRotationKey* msBone_GetRotationKeyAt(msBone* b, int index)
{
    return get(b) ? element(get(b)->rotation_keys, index) : nullptr;
}

int msBone_AddRotationKey(msBone* b, float frame, const msVec3 rotation)
{
    if (!get(b) || !rotation)
        return -1;
    int index = append(get(b)->rotation_keys);
    if (index >= 0) {
        msRotationKey& k = get(b)->rotation_keys.back();
        k.fTime = frame;
        std::copy(rotation, rotation + 3, k.Rotation);
    }
    return index;
}

}  // extern "C"
