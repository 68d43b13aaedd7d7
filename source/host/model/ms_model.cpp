#include "ms_model.h"

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <new>

namespace brakka::host {

namespace {

// A block of at least a large page starts on a large page, and its whole large pages are
// offered to the kernel as such: clearing one large page costs a fresh process far less than
// faulting in its small pages one by one. The rest of the block keeps small pages, so that a
// list that stops early in its last block does not hold a large page for a few elements.
constexpr size_t large_page = size_t(2) << 20;

}  // namespace

void* allocate_block(size_t size)
{
    if (size < large_page)
        return ::operator new(size);
    void* block = ::operator new(size, std::align_val_t(large_page));
    // Only advice: without large pages the block works as well, with a fault per small page.
    madvise(block, size & ~(large_page - 1), MADV_HUGEPAGE);
    return block;
}

void release_block(void* block, size_t size) noexcept
{
    // Unsized: not every compiler offers the sized forms by default.
    if (size < large_page)
        ::operator delete(block);
    else
        ::operator delete(block, std::align_val_t(large_page));
}

namespace {

// A copy's triangles must send their corner normals to the copy's own list.
void bind_owners(mesh& m)
{
    for (triangle& t : m.triangles)
        t.owner = &m;
}

bool keys_equal(const msPositionKey& a, const msPositionKey& b)
{
    return a.fTime == b.fTime && a.Position[0] == b.Position[0] && a.Position[1] == b.Position[1] &&
           a.Position[2] == b.Position[2];
}

bool keys_equal(const msRotationKey& a, const msRotationKey& b)
{
    return a.fTime == b.fTime && a.Rotation[0] == b.Rotation[0] && a.Rotation[1] == b.Rotation[1] &&
           a.Rotation[2] == b.Rotation[2];
}

template <typename List, typename Equal> bool lists_equal(const List& a, const List& b, Equal equal)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i]))
            return false;
    }
    return true;
}

// Bit-for-bit comparison of the float parts; everything else compares by value.
bool bits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

template <size_t n> bool bits(const std::array<float, n>& a, const std::array<float, n>& b)
{
    for (size_t i = 0; i < n; ++i) {
        if (!bits(a[i], b[i]))
            return false;
    }
    return true;
}

bool bits(const float (&a)[3], const float (&b)[3])
{
    return bits(a[0], b[0]) && bits(a[1], b[1]) && bits(a[2], b[2]);
}

bool bits(const vertex& a, const vertex& b)
{
    return bits(a.position, b.position) && bits(a.texcoord, b.texcoord) && a.bone == b.bone && a.bones == b.bones &&
           a.weights == b.weights;
}

bool bits(const triangle& a, const triangle& b)
{
    if (a.vertices != b.vertices || a.normals != b.normals || a.smoothing_group != b.smoothing_group)
        return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!bits(a.texcoords[i], b.texcoords[i]) || !bits(a.corner_normal(i), b.corner_normal(i)))
            return false;
    }
    return true;
}

bool bits(const mesh& a, const mesh& b)
{
    return a.name == b.name && a.material == b.material && a.comment == b.comment &&
           lists_equal(a.vertices, b.vertices, [](const vertex& x, const vertex& y) { return bits(x, y); }) &&
           lists_equal(a.normals, b.normals, [](const vec3& x, const vec3& y) { return bits(x, y); }) &&
           lists_equal(a.triangles, b.triangles, [](const triangle& x, const triangle& y) { return bits(x, y); });
}

bool bits(const msPositionKey& a, const msPositionKey& b)
{
    return bits(a.fTime, b.fTime) && bits(a.Position, b.Position);
}
bool bits(const msRotationKey& a, const msRotationKey& b)
{
    return bits(a.fTime, b.fTime) && bits(a.Rotation, b.Rotation);
}

bool bits(const bone& a, const bone& b)
{
    return a.name == b.name && a.parent == b.parent && bits(a.position, b.position) && bits(a.rotation, b.rotation) &&
           a.comment == b.comment &&
           lists_equal(a.position_keys, b.position_keys,
                       [](const msPositionKey& x, const msPositionKey& y) { return bits(x, y); }) &&
           lists_equal(a.rotation_keys, b.rotation_keys,
                       [](const msRotationKey& x, const msRotationKey& y) { return bits(x, y); });
}

}  // namespace

triangle::triangle(const triangle& o)
    : vertices(o.vertices), normals(o.normals), smoothing_group(o.smoothing_group), texcoords(o.texcoords),
      owner(o.owner), m_own(o.m_own ? std::make_unique<std::array<vec3, 3>>(*o.m_own) : nullptr), m_in_list(o.m_in_list)
{
}

triangle& triangle::operator=(const triangle& o)
{
    if (this != &o)
        *this = triangle(o);
    return *this;
}

void triangle::set_own(size_t corner, const vec3& normal)
{
    if (!m_own) {
        // Zeros need no room of their own: a triangle without any reads as zeros.
        if (same_bits(normal, vec3{}))
            return;
        m_own = std::make_unique<std::array<vec3, 3>>();
    }
    (*m_own)[corner] = normal;
}

void triangle::keep_corners()
{
    const std::array<vec3, 3> now = {corner_normal(0), corner_normal(1), corner_normal(2)};
    for (size_t c = 0; c < 3; ++c) {
        if ((m_in_list >> c) & 1u)
            set_own(c, now[c]);
    }
    m_in_list = 0;
}

bool triangle::operator==(const triangle& o) const
{
    return vertices == o.vertices && normals == o.normals && smoothing_group == o.smoothing_group &&
           texcoords == o.texcoords && corner_normal(0) == o.corner_normal(0) &&
           corner_normal(1) == o.corner_normal(1) && corner_normal(2) == o.corner_normal(2);
}

mesh::mesh(const mesh& o)
    : name(o.name), material(o.material), comment(o.comment), vertices(o.vertices), normals(o.normals),
      triangles(o.triangles), corners_in_list(o.corners_in_list), named_entries(o.named_entries)
{
    bind_owners(*this);
}

mesh& mesh::operator=(const mesh& o)
{
    if (this != &o) {
        name = o.name;
        material = o.material;
        comment = o.comment;
        vertices = o.vertices;
        normals = o.normals;
        triangles = o.triangles;
        shared_normals = {};
        corners_in_list = o.corners_in_list;
        named_entries = o.named_entries;
        bind_owners(*this);
    }
    return *this;
}

bool mesh::operator==(const mesh& o) const
{
    return name == o.name && material == o.material && comment == o.comment && vertices == o.vertices &&
           normals == o.normals && triangles == o.triangles;
}

triangle& mesh::add_triangle()
{
    triangle& t = triangles.emplace_back();
    t.owner = this;
    return t;
}

void mesh::keep_corners()
{
    for (triangle& t : triangles)
        t.keep_corners();
    corners_in_list = false;
    named_entries = 0;
}

bool bone::operator==(const bone& o) const
{
    return name == o.name && parent == o.parent && position == o.position && rotation == o.rotation &&
           comment == o.comment &&
           lists_equal(position_keys, o.position_keys,
                       [](const msPositionKey& x, const msPositionKey& y) { return keys_equal(x, y); }) &&
           lists_equal(rotation_keys, o.rotation_keys,
                       [](const msRotationKey& x, const msRotationKey& y) { return keys_equal(x, y); });
}

bool same_bits(const model& a, const model& b)
{
    return a.comment == b.comment && a.total_frames == b.total_frames && a.current_frame == b.current_frame &&
           lists_equal(a.materials, b.materials, [](const material& x, const material& y) { return x == y; }) &&
           lists_equal(a.meshes, b.meshes, [](const mesh& x, const mesh& y) { return bits(x, y); }) &&
           lists_equal(a.bones, b.bones, [](const bone& x, const bone& y) { return bits(x, y); });
}

}  // namespace brakka::host
