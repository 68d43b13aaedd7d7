#include "xr_mesh_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "xr_log.h"
#include "xr_object.h"
#include "xr_parallel.h"

namespace brakka {

namespace {

// A total order on floats in which exactly equal values (0 and -0 included) are equal, so that
// sorting is well defined even for NaNs and equal neighbours are exactly the values to merge.
inline u32 float_key(f32 value)
{
    if (value == 0.f)
        value = 0.f;
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline bool negative_zero(f32 value)
{
    return value == 0.f && std::signbit(value);
}

inline int compare_keys(u32 a, u32 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Entry by entry, bone then weight; a shorter list that is a prefix of the other comes first.
int compare_influences(const xr_mesh_influence& a, const xr_mesh_influence& b)
{
    // Copies of one vertex, the usual case among equal positions, are the same bytes.
    if (std::memcmp(&a, &b, sizeof a) == 0)
        return 0;
    const u32 n = std::min(a.count, b.count);
    for (u32 i = 0; i != n; ++i) {
        if (int c = compare_keys(a.entries[i].bone, b.entries[i].bone))
            return c;
        if (int c = compare_keys(float_key(a.entries[i].weight), float_key(b.entries[i].weight)))
            return c;
    }
    return compare_keys(a.count, b.count);
}

// The fewest items of a loop's range on a thread of its own (xr_parallel.h): thousands, so
// that a range's work is well above what a thread costs to start.
constexpr size_t range_grain = 8192;

// The tie-breaker of elements that only their key tells apart.
constexpr int no_tie(u32, u32)
{
    return 0;
}

template <size_t n> struct keyed {
    std::array<u32, n> key;
    u32 element;
};

// For arrays that are written whole right after they are sized: resizing leaves the elements
// uninitialized instead of clearing megabytes that are overwritten at once.
template <typename T> struct uninitialized_allocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = uninitialized_allocator<U>;
    };
    uninitialized_allocator() = default;
    template <typename U> uninitialized_allocator(const uninitialized_allocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <size_t n> using keyed_list = std::vector<keyed<n>, uninitialized_allocator<keyed<n>>>;

inline std::array<u32, 3> key3(const xr_vector3& v)
{
    return {float_key(v.x), float_key(v.y), float_key(v.z)};
}
inline std::array<u32, 2> key2(const xr_vector2& v)
{
    return {float_key(v.x), float_key(v.y)};
}

// Sorts by key, the first word most significant: least significant digit first, 11 bits at a
// time (a digit's counters stay in the first-level cache), each pass stable. The digits that
// vary are found first and only those are counted, all in one read of the items: welding
// inputs are often all alike in places (one normal for a whole mesh), and counting a digit that
// all items share costs a long chain of increments of one counter. Linear in the count, which
// matters for models of a million vertices.
template <size_t n> void radix_sort(keyed_list<n>& items)
{
    if (items.size() < 2)
        return;
    constexpr u32 digit_bits = 11, digits_per_word = 3, buckets = 1u << digit_bits;
    constexpr size_t passes = n * digits_per_word;
    std::array<u32, n> varying{};
    for (const keyed<n>& item : items) {
        for (size_t k = 0; k != n; ++k)
            varying[k] |= item.key[k] ^ items[0].key[k];
    }
    std::array<size_t, passes> active;
    size_t active_count = 0;
    for (size_t pass = 0; pass != passes; ++pass) {
        const size_t word = n - 1 - pass / digits_per_word;
        const u32 shift = u32(pass % digits_per_word) * digit_bits;
        if ((varying[word] >> shift) & (buckets - 1))
            active[active_count++] = pass;
    }
    if (active_count == 0)
        return;
    // A large list is sorted in ranges on threads: each pass counts its digit per range, and
    // each range moves its items to the places the counts give (bucket by bucket, the ranges in
    // order), so that every pass stays stable and the order is the same.
    const size_t ranges = std::clamp<size_t>(items.size() / (8 * range_grain), 1, thread_limit());
    if (ranges > 1) {
        const size_t size = items.size();
        auto bound = [&](size_t r) { return size * r / ranges; };
        keyed_list<n> other(size);
        std::vector<u32> counts(ranges * buckets);
        for (size_t a = 0; a != active_count; ++a) {
            const size_t word = n - 1 - active[a] / digits_per_word;
            const u32 shift = u32(active[a] % digits_per_word) * digit_bits;
            auto digit = [&](const keyed<n>& item) { return (item.key[word] >> shift) & (buckets - 1); };
            for_ranges(ranges, 1, [&](size_t first, size_t last) {
                for (size_t r = first; r != last; ++r) {
                    u32* c = counts.data() + r * buckets;
                    std::fill(c, c + buckets, 0);
                    for (size_t i = bound(r); i != bound(r + 1); ++i)
                        ++c[digit(items[i])];
                }
            });
            u32 sum = 0;
            for (u32 b = 0; b != buckets; ++b) {
                for (size_t r = 0; r != ranges; ++r) {
                    const u32 start = sum;
                    sum += counts[r * buckets + b];
                    counts[r * buckets + b] = start;
                }
            }
            for_ranges(ranges, 1, [&](size_t first, size_t last) {
                for (size_t r = first; r != last; ++r) {
                    u32* c = counts.data() + r * buckets;
                    for (size_t i = bound(r); i != bound(r + 1); ++i)
                        other[c[digit(items[i])]++] = items[i];
                }
            });
            items.swap(other);
        }
        return;
    }
    std::vector<u32> counts(active_count * buckets, 0);
    for (const keyed<n>& item : items) {
        for (size_t a = 0; a != active_count; ++a) {
            const size_t word = n - 1 - active[a] / digits_per_word;
            const u32 shift = u32(active[a] % digits_per_word) * digit_bits;
            ++counts[a * buckets + ((item.key[word] >> shift) & (buckets - 1))];
        }
    }
    keyed_list<n> other(items.size());
    for (size_t a = 0; a != active_count; ++a) {
        const size_t word = n - 1 - active[a] / digits_per_word;
        const u32 shift = u32(active[a] % digits_per_word) * digit_bits;
        u32* c = counts.data() + a * buckets;
        u32 sum = 0;
        for (u32 b = 0; b != buckets; ++b) {
            const u32 start = sum;
            sum += c[b];
            c[b] = start;
        }
        for (const keyed<n>& item : items)
            other[c[(item.key[word] >> shift) & (buckets - 1)]++] = item;
        items.swap(other);
    }
}

// Sorts the order list by the elements' keys (ties broken by tie, which returns <0, 0, >0),
// merges runs that compare equal into the output through emit (called once per run with its
// first element, after reserve has been told the number of runs) and returns the table
// element -> merged index. The keys are computed once and sorted beside the element numbers, so
// the sort never reaches back into the arrays. Without an order list every element is welded in
// element order, and no list is made for it.
template <size_t n, typename Key, typename Tie, typename Reserve, typename Emit>
std::vector<u32> weld(size_t element_count, std::vector<u32>* order, Key key_of, Tie tie, Reserve reserve, Emit emit)
{
    keyed_list<n> items(order ? order->size() : element_count);
    for_ranges(items.size(), range_grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i) {
            const u32 element = order ? (*order)[i] : u32(i);
            check(element < element_count);
            items[i] = {key_of(element), element};
        }
    });
    auto same_key = [](const keyed<n>& a, const keyed<n>& b) {
        for (size_t k = 0; k != n; ++k) {
            if (a.key[k] != b.key[k])
                return false;
        }
        return true;
    };
    radix_sort(items);
    // Runs of equal keys are ordered by the tie-breaker (influences, for points). Whether an
    // item starts a merged element is noted on the way, so each neighbour pair is compared once
    // where the run is in order already (copies of a mesh give runs of equal items). Ranges of
    // whole runs are jobs: a range starts at the first run that starts in it.
    constexpr bool keys_only = std::is_same_v<Tie, decltype(&no_tie)>;
    std::vector<u8> starts(keys_only ? 0 : items.size(), 1);
    auto run_start = [&](size_t i) {
        while (i != 0 && i != items.size() && same_key(items[i], items[i - 1]))
            ++i;
        return i;
    };
    for_ranges(keys_only ? 0 : items.size(), range_grain, run_start, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end;) {
            size_t j = i + 1;
            while (j != items.size() && same_key(items[j], items[i]))
                ++j;
            bool in_order = true;
            for (size_t k = i + 1; k != j && in_order; ++k) {
                const int c = tie(items[k - 1].element, items[k].element);
                in_order = c <= 0;
                starts[k] = c != 0;
            }
            // The sort of a short run in order is an insertion sort that moves nothing: skipped.
            if (j - i > 1 && (!in_order || j - i > 16)) {
                std::sort(items.begin() + long(i), items.begin() + long(j),
                          [&](const keyed<n>& a, const keyed<n>& b) { return tie(a.element, b.element) < 0; });
                for (size_t k = i + 1; k != j; ++k)
                    starts[k] = tie(items[k - 1].element, items[k].element) != 0;
            }
            i = j;
        }
    });
    auto starts_run = [&](size_t i) {
        return i == 0 || (keys_only ? !same_key(items[i - 1], items[i]) : starts[i] != 0);
    };
    // The outputs get exactly their size: welding often leaves a fraction of the elements.
    size_t runs = 0;
    for (size_t i = 0; i != items.size(); ++i)
        runs += starts_run(i);
    reserve(runs);
    std::vector<u32> table(element_count, xr_mesh_builder::bad_index);
    u32 merged = 0;
    for (size_t i = 0; i != items.size(); ++i) {
        if (starts_run(i))
            merged = emit(items[i].element);
        table[items[i].element] = merged;
        if (order)
            (*order)[i] = items[i].element;
    }
    return table;
}

// Empties the vector and gives its memory back (assigning {} would keep the capacity).
template <typename T> void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

inline u32 corner_of(const xr_mesh_builder::b_face& f, u32 point)
{
    for (u32 i = 0; i != 3; ++i) {
        if (f.v[i] == point)
            return i;
    }
    unexpected_path();
}

// The corner k whose edge (v[k + 1], v[k]) is the edge {a, b}: the face's link for that edge.
inline u32 edge_link(const xr_mesh_builder::b_face& f, u32 a, u32 b)
{
    for (u32 k = 0; k != 3; ++k) {
        const u32 p = f.v[(k + 1) % 3], q = f.v[k];
        if ((p == a && q == b) || (p == b && q == a))
            return k;
    }
    unexpected_path();
}

// Whether the face runs along its edge from a to b (b follows a in its winding).
inline bool runs_from_to(const xr_mesh_builder::b_face& f, u32 a, u32 b)
{
    for (u32 j = 0; j != 3; ++j) {
        if (f.v[j] == a && f.v[(j + 1) % 3] == b)
            return true;
    }
    return false;
}

}  // namespace

// The faces grouped by their points, surface and tag: a face that is the same as another (a
// duplicate) or its back-to-back twin is in its group, and a search reads the faces of its
// group only, not every face around a point (a point that eight copies of a mesh share has
// dozens). Groups are runs of entries, in face order within a run.
struct xr_face_groups {
    // A face's surface and tag stand as one number, the rank of the pair among the faces'
    // pairs (so the groups sort as by the pair), with the mark of a face marked before: an
    // entry is 20 bytes instead of 32, and there is one per face.
    static constexpr u32 kind_marked = 0x80000000u;
    struct entry {
        u32 kind;
        u32 face;
        u32 low, mid, high;  // the points in increasing order
        bool same_group(const entry& o) const
        {
            return low == o.low && mid == o.mid && high == o.high && kind == o.kind;
        }
        // Only the groups matter, not their order: surface first, since the faces of one point
        // come in face order and so mostly by surface already, and the sort moves little.
        // Equal entries keep their order (the sort is stable), which is face order.
        bool operator<(const entry& o) const
        {
            if (kind != o.kind)
                return kind < o.kind;
            if (mid != o.mid)
                return mid < o.mid;
            return high < o.high;
        }
    };
    std::vector<entry, uninitialized_allocator<entry>> entries;  // one per face

    xr_face_groups(const std::vector<xr_mesh_builder::b_face>& faces, size_t point_count)
    {
        // By lowest point first (counting, linear), then each point's few entries sorted. The
        // pairs are few and come in long runs: each run's pair is noted, then sorted.
        using pair = std::pair<u64, u16>;
        std::vector<pair> kinds;
        std::vector<u32> start(point_count + 1, 0);
        for (const xr_mesh_builder::b_face& face : faces) {
            for (u32 i = 0; i != 3; ++i)
                check(face.v[i] < point_count);
            ++start[std::min({face.v[0], face.v[1], face.v[2]}) + 1];
            if (kinds.empty() || kinds.back() != pair{face.surface, face.tag})
                kinds.push_back({face.surface, face.tag});
        }
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        for (size_t i = 1; i != start.size(); ++i)
            start[i] += start[i - 1];
        std::vector<u32> next(start.begin(), start.end() - 1);
        entries.resize(faces.size());
        // The entries are written in point order, all over the list: its fresh pages are
        // faulted in first, in ranges on threads, rather than one by one on this thread.
        for_ranges(entries.size(), range_grain, [&](size_t begin, size_t end) {
            std::fill(entries.begin() + long(begin), entries.begin() + long(end), entry{});
        });
        u32 kind = 0;
        for (size_t f = 0; f != faces.size(); ++f) {
            const xr_mesh_builder::b_face& face = faces[f];
            if (f == 0 || face.surface != faces[f - 1].surface || face.tag != faces[f - 1].tag) {
                kind = u32(std::lower_bound(kinds.begin(), kinds.end(), pair{face.surface, face.tag}) - kinds.begin());
                if (face.marked())
                    kind |= kind_marked;
            }
            const u32 low = std::min({face.v[0], face.v[1], face.v[2]});
            const u32 high = std::max({face.v[0], face.v[1], face.v[2]});
            const u32 mid = face.v[0] ^ face.v[1] ^ face.v[2] ^ low ^ high;
            entries[next[low]++] = {kind, u32(f), low, mid, high};
        }
        // A point's entries are few: an insertion sort beats a general one on them.
        for_ranges(point_count, range_grain, [&](size_t begin, size_t end) {
            for (size_t p = begin; p != end; ++p) {
                for (u32 i = start[p] + 1; i < start[p + 1]; ++i) {
                    const entry e = entries[i];
                    u32 j = i;
                    for (; j != start[p] && e < entries[j - 1]; --j)
                        entries[j] = entries[j - 1];
                    entries[j] = e;
                }
            }
        });
    }

    // The sum of visit(first, last) over the groups, each the run of entries [first, last):
    // runs of whole groups are jobs (xr_parallel.h), each visited in order, so a visit may
    // change what belongs to its own group only.
    template <typename Visit> size_t sum_over_groups(Visit visit) const
    {
        // A range starts and ends at group boundaries: the first entry at or after i that
        // starts a group.
        auto boundary = [&](size_t i) {
            while (i != 0 && i != entries.size() && entries[i].same_group(entries[i - 1]))
                ++i;
            return i;
        };
        std::atomic<size_t> total{0};
        for_ranges(entries.size(), range_grain, boundary, [&](size_t begin, size_t end) {
            size_t sum = 0;
            for (size_t first = begin; first != end;) {
                size_t last = first + 1;
                while (last != end && entries[last].same_group(entries[first]))
                    ++last;
                sum += visit(u32(first), u32(last));
                first = last;
            }
            total += sum;
        });
        return total;
    }

    // Whether the face of the entry was marked before the groups were made.
    static bool marked(const entry& e) { return (e.kind & kind_marked) != 0; }
};

void xr_mesh_vbuf::clear()
{
    points.clear();
    points.shrink_to_fit();
    normals.clear();
    normals.shrink_to_fit();
    texcoords.clear();
    texcoords.shrink_to_fit();
    influences.clear();
    influences.shrink_to_fit();
}

xr_mesh_builder::b_face::b_face()
    : v{bad_index, bad_index, bad_index}, n{bad_index, bad_index, bad_index}, tc{bad_index, bad_index, bad_index},
      sgroup(-1), tag(0), surface(make_key(0, 0, 0xffff, key_flag_default))
{
}

// The builders' largest array: one of these per triangle.
static_assert(sizeof(xr_mesh_builder::b_face) == 48);

u64 xr_mesh_builder::b_face::make_key(u16 texture, u16 shader, u16 third, u16 flags)
{
    return u64(texture) | u64(shader) << 16 | u64(third) << 32 | u64(flags) << 48;
}

bool xr_mesh_builder::has_negative_zero(const std::vector<xr_vector3>& values)
{
    return std::any_of(values.begin(), values.end(), [](const xr_vector3& v) {
        return negative_zero(v.x) || negative_zero(v.y) || negative_zero(v.z);
    });
}

bool xr_mesh_builder::has_negative_zero(const std::vector<xr_vector2>& values)
{
    return std::any_of(values.begin(), values.end(),
                       [](const xr_vector2& v) { return negative_zero(v.x) || negative_zero(v.y); });
}

xr_mesh_builder::xr_mesh_builder() = default;

xr_mesh_builder::~xr_mesh_builder() = default;

std::vector<xr_mesh_builder::b_face>& xr_mesh_builder::b_faces()
{
    m_edges_current = false;
    m_groups.reset();
    return m_faces_b;
}

void xr_mesh_builder::prepare(u32 signature, u32 vertex_count, u32 index_count)
{
    check(m_vb.empty() && m_vb.signature == 0);
    m_vb.signature = signature;
    if (signature & mesh_vb_points)
        m_vb.points.reserve(vertex_count);
    if (signature & mesh_vb_normals)
        m_vb.normals.reserve(vertex_count);
    if (signature & mesh_vb_texcoords)
        m_vb.texcoords.reserve(vertex_count);
    if (signature & mesh_vb_influences)
        m_vb.influences.reserve(vertex_count);
    m_vertices.reserve(vertex_count);
    m_faces_b.reserve(index_count / 3);
}

void xr_mesh_builder::push(const xr_vector3* points, const xr_vector3* normals, const xr_vector2* texcoords,
                           const xr_mesh_influence* influences, u32 vertex_count, const u16* indices,
                           size_t index_count, const b_face& face_template)
{
    const u32 signature = m_vb.signature;
    check(signature != 0);
    check(points != nullptr || vertex_count == 0);
    check(index_count % 3 == 0);
    const u32 size = vertex_count;
    const u32 base = u32(m_vb.size());
    const size_t faces_before = m_faces_b.size();
    // The template with the index arrays the signature has set per triangle: what varies is
    // decided once, not per corner.
    const bool set_points = (signature & mesh_vb_points) != 0;
    const bool set_normals = (signature & mesh_vb_normals) != 0;
    const bool set_texcoords = (signature & mesh_vb_texcoords) != 0;
    auto make_faces = [&] {
        for (size_t i = 0; i != index_count; i += 3) {
            const u32 a = indices[i], b = indices[i + 1], c = indices[i + 2];
            check(a < size && b < size && c < size);
            if (same_position(points[a], points[b]) || same_position(points[a], points[c]) ||
                same_position(points[b], points[c]))
                continue;
            b_face& f = m_faces_b.emplace_back(face_template);
            const u32 corners[3] = {base + a, base + b, base + c};
            for (u32 k = 0; k != 3; ++k) {
                if (set_points)
                    f.v[k] = corners[k];
                if (set_normals)
                    f.n[k] = corners[k];
                if (set_texcoords)
                    f.tc[k] = corners[k];
            }
        }
    };
    // The vertices are copied beside the faces, each array by a job of its own (most of the
    // time is the first touch of their fresh memory), and taken back if no face was made.
    const bool with_points = (signature & mesh_vb_points) != 0;
    const bool copy_normals = (signature & mesh_vb_normals) != 0 && normals != nullptr;
    const bool with_texcoords = (signature & mesh_vb_texcoords) != 0 && texcoords != nullptr;
    const bool with_influences = (signature & mesh_vb_influences) != 0 && influences != nullptr;
    run_jobs({make_faces,
              [&] {
                  for (u32 i = 0; i != size; ++i)
                      m_vertices.push_back(base + i);
                  if (with_points)
                      m_vb.points.insert(m_vb.points.end(), points, points + size);
              },
              [&] {
                  if (copy_normals)
                      m_vb.normals.insert(m_vb.normals.end(), normals, normals + size);
              },
              [&] {
                  if (with_texcoords)
                      m_vb.texcoords.insert(m_vb.texcoords.end(), texcoords, texcoords + size);
              },
              [&] {
                  if (with_influences)
                      m_vb.influences.insert(m_vb.influences.end(), influences, influences + size);
              }});
    if (m_faces_b.size() == faces_before) {
        m_vertices.resize(m_vertices.size() - size);
        m_vb.points.resize(base);
        m_vb.normals.resize(std::min(m_vb.normals.size(), size_t(base)));
        m_vb.texcoords.resize(std::min(m_vb.texcoords.size(), size_t(base)));
        m_vb.influences.resize(std::min(m_vb.influences.size(), size_t(base)));
        return;
    }
    m_edges_current = false;
    m_groups.reset();

    if ((signature & mesh_vb_normals) && normals == nullptr) {
        // Face normals of the triangles made, later ones overwriting earlier ones.
        m_vb.normals.resize(size_t(base) + size, xr_vector3{0, 0, 0});
        for (size_t f = faces_before; f != m_faces_b.size(); ++f) {
            const u32* v = m_faces_b[f].v;
            const xr_vector3& pa = m_vb.points[v[0]];
            xr_vector3 n = (m_vb.points[v[1]] - pa).cross(m_vb.points[v[2]] - pa);
            n.normalize();
            m_vb.normals[v[0]] = m_vb.normals[v[1]] = m_vb.normals[v[2]] = n;
        }
    }
    if (signature & mesh_vb_texcoords)
        check(texcoords != nullptr);
    if (signature & mesh_vb_influences)
        check(influences != nullptr);
}

std::vector<u32> xr_mesh_builder::point_table(const std::vector<xr_vector3>& points,
                                              const std::vector<xr_mesh_influence>* influences, std::vector<u32>& order)
{
    check(influences == nullptr || influences->size() == points.size());
    m_points.clear();
    m_influences.clear();
    auto reserve = [&](size_t count) {
        m_points.reserve(count);
        if (influences)
            m_influences.reserve(count);
    };
    auto key = [&](u32 e) { return key3(points[e]); };
    auto tie = [&](u32 a, u32 b) { return influences ? compare_influences((*influences)[a], (*influences)[b]) : 0; };
    auto emit = [&](u32 e) {
        m_points.push_back(points[e]);
        if (influences)
            m_influences.push_back((*influences)[e]);
        return u32(m_points.size() - 1);
    };
    return weld<3>(points.size(), &order, key, tie, reserve, emit);
}

std::vector<u32> xr_mesh_builder::normal_table(const std::vector<xr_vector3>& normals, std::vector<u32>& order)
{
    return normal_table(normals, &order);
}

std::vector<u32> xr_mesh_builder::normal_table(const std::vector<xr_vector3>& normals, std::vector<u32>* order)
{
    m_normals.clear();
    auto reserve = [&](size_t count) { m_normals.reserve(count); };
    auto key = [&](u32 e) { return key3(normals[e]); };
    auto emit = [&](u32 e) {
        m_normals.push_back(normals[e]);
        return u32(m_normals.size() - 1);
    };
    return weld<3>(normals.size(), order, key, no_tie, reserve, emit);
}

std::vector<u32> xr_mesh_builder::texcoord_table(const std::vector<xr_vector2>& texcoords, std::vector<u32>& order)
{
    return texcoord_table(texcoords, &order);
}

std::vector<u32> xr_mesh_builder::texcoord_table(const std::vector<xr_vector2>& texcoords, std::vector<u32>* order)
{
    m_texcoords.clear();
    auto reserve = [&](size_t count) { m_texcoords.reserve(count); };
    auto key = [&](u32 e) { return key2(texcoords[e]); };
    auto emit = [&](u32 e) {
        m_texcoords.push_back(texcoords[e]);
        return u32(m_texcoords.size() - 1);
    };
    return weld<2>(texcoords.size(), order, key, no_tie, reserve, emit);
}

void xr_mesh_builder::rewrite_faces(const std::vector<u32>* points, const std::vector<u32>* normals,
                                    const std::vector<u32>* texcoords)
{
    m_edges_current = false;
    m_groups.reset();
    // One pass over the faces for all three tables. An index maps through its table; a point
    // must be there, a normal or texture coordinate may be absent (bad_index) and stays so.
    // Every index is checked: one that is out of range or names no merged element means
    // nothing good below, and the test costs little beside the look-up.
    struct mapping {
        const u32* table = nullptr;
        size_t size = 0;
    };
    auto of = [](const std::vector<u32>* t) { return t ? mapping{t->data(), t->size()} : mapping{}; };
    const mapping p = of(points), n = of(normals), tc = of(texcoords);
    auto map = [](u32& index, const mapping& m) {
        check(index < m.size);
        const u32 merged = m.table[index];
        check(merged != bad_index);
        index = merged;
    };
    for_ranges(m_faces_b.size(), range_grain, [&](size_t begin, size_t end) {
        for (size_t i = begin; i != end; ++i) {
            b_face& f = m_faces_b[i];
            for (u32 k = 0; k != 3; ++k) {
                if (p.table)
                    map(f.v[k], p);
                if (n.table && f.n[k] != bad_index)
                    map(f.n[k], n);
                if (tc.table && f.tc[k] != bad_index)
                    map(f.tc[k], tc);
            }
        }
    });
}

void xr_mesh_builder::weld_points(const std::vector<xr_vector3>& points,
                                  const std::vector<xr_mesh_influence>* influences, std::vector<u32>& order)
{
    const std::vector<u32> table = point_table(points, influences, order);
    rewrite_faces(&table, nullptr, nullptr);
}

void xr_mesh_builder::weld_normals(const std::vector<xr_vector3>& normals, std::vector<u32>& order)
{
    const std::vector<u32> table = normal_table(normals, order);
    rewrite_faces(nullptr, &table, nullptr);
}

void xr_mesh_builder::weld_texcoords(const std::vector<xr_vector2>& texcoords, std::vector<u32>& order)
{
    const std::vector<u32> table = texcoord_table(texcoords, order);
    rewrite_faces(nullptr, nullptr, &table);
}

void xr_mesh_builder::remove_duplicate_vertices()
{
    const u32 signature = m_vb.signature;
    // The welding keeps the first of equal elements in the order it is given, and the points'
    // welding leaves the list in their sorted order. Equal normals or texture coordinates are
    // the same bits unless 0 and -0 meet, so without a -0 the choice cannot show: when the list
    // names every vertex once in order, they are welded in vertex order instead, read straight
    // through rather than scattered by the points' order.
    bool in_order = m_vertices.size() == m_vb.size(), zero_normal = false, zero_texcoord = false;
    run_jobs({[&] {
                  for (size_t i = 0; i != m_vertices.size() && in_order; ++i)
                      in_order = m_vertices[i] == i;
              },
              [&] { zero_normal = has_negative_zero(m_vb.normals); },
              [&] { zero_texcoord = has_negative_zero(m_vb.texcoords); }});
    const bool straight = in_order && !zero_normal && !zero_texcoord;
    const bool with_points = (signature & mesh_vb_points) != 0;
    const bool with_normals = (signature & mesh_vb_normals) != 0;
    const bool with_texcoords = (signature & mesh_vb_texcoords) != 0;
    std::vector<u32> points, normals, texcoords;
    // Each collected array is freed as soon as its table is made, for the weldings still at
    // work to reuse.
    auto points_job = [&] {
        if (with_points)
            points =
                point_table(m_vb.points, (signature & mesh_vb_influences) ? &m_vb.influences : nullptr, m_vertices);
        release(m_vb.points);
        release(m_vb.influences);
    };
    auto normals_job = [&](std::vector<u32>* order) {
        if (with_normals)
            normals = normal_table(m_vb.normals, order);
        release(m_vb.normals);
    };
    auto texcoords_job = [&](std::vector<u32>* order) {
        if (with_texcoords)
            texcoords = texcoord_table(m_vb.texcoords, order);
        release(m_vb.texcoords);
    };
    if (straight) {
        // Each list is welded in vertex order, so the three weldings are independent.
        run_jobs({points_job, [&] { normals_job(nullptr); }, [&] { texcoords_job(nullptr); }});
    } else {
        // Each welding takes the order the one before left.
        points_job();
        normals_job(&m_vertices);
        texcoords_job(&m_vertices);
    }
    rewrite_faces(with_points ? &points : nullptr, with_normals ? &normals : nullptr,
                  with_texcoords ? &texcoords : nullptr);
    m_vb.clear();
    m_vertices.clear();
    m_vertices.shrink_to_fit();
}

namespace {

// Removes the marked faces, keeping the order of the others.
void remove_marked(std::vector<xr_mesh_builder::b_face>& faces)
{
    faces.erase(std::remove_if(faces.begin(), faces.end(), [](const xr_mesh_builder::b_face& f) { return f.marked(); }),
                faces.end());
}

bool same_face(const xr_mesh_builder::b_face& p, const xr_mesh_builder::b_face& q)
{
    if (p.surface != q.surface || p.tag != q.tag)
        return false;
    for (u32 r = 0; r != 3; ++r) {
        if (q.v[r] != p.v[0] || q.v[(r + 1) % 3] != p.v[1] || q.v[(r + 2) % 3] != p.v[2])
            continue;
        for (u32 i = 0; i != 3; ++i) {
            const u32 j = (i + r) % 3;
            if (p.n[i] != q.n[j] || p.tc[i] != q.tc[j])
                return false;
        }
        return true;
    }
    return false;
}

}  // namespace

void xr_mesh_builder::remove_duplicate_faces()
{
    std::unique_ptr<xr_face_groups> made;
    size_t marked = 0;
    auto search = [&] {
        made = std::make_unique<xr_face_groups>(m_faces_b, m_points.size());
        const xr_face_groups& groups = *made;
        // Without a marked face the removal would only read every face once more. The faces
        // are visited group by group, each group's in face order: a face goes when a later face
        // of its group is the same, and a face alone in its group is not read at all.
        marked = groups.sum_over_groups([&](u32 first, u32 last) -> size_t {
            if (last - first == 1)
                return xr_face_groups::marked(groups.entries[first]);
            size_t sum = 0;
            for (u32 i = first; i != last; ++i) {
                b_face& face = m_faces_b[groups.entries[i].face];
                for (u32 j = i + 1; j != last; ++j) {
                    if (same_face(face, m_faces_b[groups.entries[j].face])) {
                        face.mark();
                        break;
                    }
                }
                sum += face.marked();
            }
            return sum;
        });
    };
    // The back-to-back search that follows needs the edge records of these faces: on threads
    // they are built meanwhile, for when no face goes away here (as a rule); the marks change
    // only the faces' keys, which the edges do not read. On one thread they wait for the groups
    // to go, so that the two never take memory at once.
    if (thread_limit() > 1) {
        size_edges();
        run_jobs({search, [&] { build_edges(true); }});
    } else {
        search();
    }
    if (marked == 0) {
        // The faces stay as they are: the back-to-back search can read the same groups.
        m_groups = std::move(made);
        return;
    }
    m_groups.reset();
    m_edges_current = false;
    remove_marked(m_faces_b);
}

bool xr_mesh_builder::is_twin(const b_face& p, const b_face& q, f32 tolerance) const
{
    if (p.surface != q.surface || p.tag != q.tag)
        return false;
    for (u32 i = 0; i != 3; ++i) {
        const u32 corner[3] = {i, (i + 2) % 3, (i + 1) % 3};  // p's corner of q's corner j
        if (q.v[0] != p.v[corner[0]] || q.v[1] != p.v[corner[1]] || q.v[2] != p.v[corner[2]])
            continue;
        for (u32 j = 0; j != 3; ++j) {
            const u32 c = corner[j];
            if (p.tc[c] != q.tc[j])
                return false;
            const u32 np = p.n[c], nq = q.n[j];
            if (np == bad_index && nq == bad_index)
                continue;
            if (np == bad_index || nq == bad_index)
                return false;
            const xr_vector3 sum = m_normals[np] + m_normals[nq];
            if (!(std::abs(sum.x) < tolerance && std::abs(sum.y) < tolerance && std::abs(sum.z) < tolerance))
                return false;
        }
        return true;
    }
    return false;
}

xr_mesh_builder::b_edge* xr_mesh_builder::find_edge(u32 a, u32 b)
{
    // One record per edge whichever way it runs, so one chain holds it: the lower point's.
    const u32 low = std::min(a, b), high = std::max(a, b);
    for (s32 e = m_point_edges[low]; e != -1; e = m_edges[size_t(e)].next) {
        if (m_edges[size_t(e)].other == high)
            return &m_edges[size_t(e)];
    }
    return nullptr;
}

void xr_mesh_builder::size_edges()
{
    m_edges_current = false;
    m_point_edges.assign(m_points.size(), -1);
    m_edges.clear();
    // A closed mesh has half as many edges again as faces, and at most three per point (less
    // six): when copies of a mesh share their points, the points are the lower bound by far.
    // A mesh with more grows the list.
    m_edges.reserve(std::min(m_faces_b.size() * 3 / 2, m_points.size() * 3) + 1);
    m_corners.resize(m_faces_b.size() * 3);
}

void xr_mesh_builder::build_edges(bool smoothness)
{
    size_edges();
    const size_t point_count = m_points.size();
    for (size_t f = 0; f != m_faces_b.size(); ++f) {
        const b_face& face = m_faces_b[f];
        check(face.v[0] < point_count && face.v[1] < point_count && face.v[2] < point_count);
        for (u32 k = 3; k-- != 0;) {
            const u32 a = face.v[(k + 1) % 3], b = face.v[k];
            if (b_edge* edge = find_edge(a, b)) {
                m_corners[f * 3 + k] = {u32(edge - m_edges.data()), s32(edge->face)};
                ++edge->count;
                // Only an edge of two faces is smooth: the face before is read only then (it is
                // far away in memory when copies of a mesh share the edge).
                if (smoothness && edge->count != 2) {
                    edge->smooth = 0;
                } else if (smoothness) {
                    const b_face& g = m_faces_b[edge->face];
                    const u32 ga = corner_of(g, a), gb = corner_of(g, b);
                    const u32 fa = (k + 1) % 3, fb = k;
                    const u32 g_third = g.v[3 - ga - gb], f_third = face.v[3 - fa - fb];
                    edge->smooth = g.n[ga] == face.n[fa] && g.n[gb] == face.n[fb] && g_third != f_third;
                }
                edge->face = u32(f);
            } else {
                m_corners[f * 3 + k] = {u32(m_edges.size()), -1};
                const u32 low = std::min(a, b), high = std::max(a, b);
                m_edges.push_back({high, u32(f), m_point_edges[low], 1, 0});
                m_point_edges[low] = s32(m_edges.size() - 1);
            }
        }
    }
    // The links and smooth flags hold until the faces or their links change.
    m_edges_current = smoothness;
}

void xr_mesh_builder::merge_two_sided_faces(f32 tolerance)
{
    const size_t count = m_faces_b.size();
    std::vector<s32> partner(count, -1);
    std::unique_ptr<xr_face_groups> made = std::move(m_groups);
    if (!made || made->entries.size() != count)
        made = std::make_unique<xr_face_groups>(m_faces_b, m_points.size());
    const xr_face_groups& groups = *made;
    size_t marked = 0;  // faces marked before, and below those that lose to their partners
    // Group by group, each group's faces in face order: the twin of a face is the last face of
    // its group that is one, as a search from the last face down finds it. A face alone in its
    // group is its own twin only with a point twice, which it has not as a rule.
    marked = groups.sum_over_groups([&](u32 first, u32 last) {
        size_t sum = 0;
        for (u32 k = first; k != last; ++k) {
            const u32 p = groups.entries[k].face;
            sum += xr_face_groups::marked(groups.entries[k]);
            if (last - first == 1) {
                const xr_face_groups::entry& e = groups.entries[k];
                if (e.low != e.mid && e.mid != e.high)
                    continue;
            }
            const b_face& face = m_faces_b[p];
            for (u32 i = last; i-- != first;) {
                const u32 q = groups.entries[i].face;
                if (is_twin(face, m_faces_b[q], tolerance)) {
                    partner[p] = s32(q);
                    partner[q] = s32(p);
                    break;
                }
            }
        }
        return sum;
    });

    // The groups are done with: the edge records, unless built already, take their memory.
    made.reset();
    // With the smooth flags, so that the smoothing groups can use these edges when no face
    // goes away here.
    if (!m_edges_current)
        build_edges(true);
    std::vector<s32> layer(count, -1);
    std::vector<s32> votes;
    s32 n = 0;
    std::vector<u32> stack;
    for (size_t e = 0; e != count; ++e) {
        if (partner[e] == -1 || layer[e] != -1)
            continue;
        layer[e] = n;
        layer[size_t(partner[e])] = n + 1;
        s32 vote = 0;
        stack.push_back(u32(e));
        while (!stack.empty()) {
            const u32 s = stack.back();
            stack.pop_back();
            for (u32 k = 3; k-- != 0;) {
                const u32 a = m_faces_b[s].v[(k + 1) % 3], b = m_faces_b[s].v[k];
                const b_edge* edge = &m_edges[m_corners[size_t(s) * 3 + k].edge];
                if (edge->count > 4)
                    continue;
                // Around the edge: from its last face back through the links; a chain never
                // holds more faces than the edge's use count.
                s32 m = s32(edge->face);
                for (u32 steps = 0; m != -1 && steps != edge->count; ++steps) {
                    const b_face& mf = m_faces_b[size_t(m)];
                    const s32 next = m_corners[size_t(m) * 3 + edge_link(mf, a, b)].link;
                    if (m != s32(s) && m != partner[s] && layer[size_t(m)] == -1) {
                        const bool agrees = runs_from_to(mf, a, b);
                        if (partner[size_t(m)] != -1) {
                            const s32 other = partner[size_t(m)];
                            const s32 keep = agrees ? m : other;
                            const s32 flip = agrees ? other : m;
                            layer[size_t(keep)] = n;
                            layer[size_t(flip)] = n + 1;
                            stack.push_back(u32(keep));
                            break;
                        }
                        if (edge->count > 3)
                            break;
                        vote += agrees ? -1 : 1;
                    }
                    m = next;
                    if (m == s32(edge->face))
                        break;
                }
            }
        }
        votes.push_back(vote == 0 ? -1 : vote);
        n += 2;
    }

    for (size_t f = 0; f != count; ++f) {
        if (partner[f] == -1)
            continue;
        const s32 l = layer[f];
        const s32 v = votes[size_t(l / 2)];
        if ((l % 2 == 0) ? v < 0 : v > 0) {
            m_faces_b[f].surface |= u64(key_flag_two_sided) << 48;
        } else {
            m_faces_b[f].mark();
            ++marked;
        }
    }
    if (marked != 0) {
        remove_marked(m_faces_b);
        m_edges_current = false;
    }
    // The links are edge links now.
}

void xr_mesh_builder::make_smoothing_groups()
{
    if (!m_edges_current)
        build_edges(true);
    m_sgroups.assign(m_faces_b.size(), ~u32(0));
    u32 group = 0;
    std::vector<u32> fill;
    for (size_t f = m_faces_b.size(); f-- != 0;) {
        if (m_sgroups[f] != ~u32(0))
            continue;
        const s32 seed = m_faces_b[f].sgroup;
        bool smooth_met = false;
        fill.push_back(u32(f));
        while (!fill.empty()) {
            const u32 s = fill.back();
            fill.pop_back();
            for (u32 k = 3; k-- != 0;) {
                const b_edge* edge = &m_edges[m_corners[size_t(s) * 3 + k].edge];
                if (!edge->smooth)
                    continue;
                if (!smooth_met) {
                    m_sgroups[f] = group;
                    smooth_met = true;
                }
                const s32 across = edge->face == s ? m_corners[size_t(s) * 3 + k].link : s32(edge->face);
                if (across < 0)
                    continue;
                if (m_sgroups[size_t(across)] == ~u32(0) && m_faces_b[size_t(across)].sgroup == seed) {
                    m_sgroups[size_t(across)] = group;
                    fill.push_back(u32(across));
                }
            }
        }
        if (smooth_met)
            ++group;
    }
}

void xr_mesh_builder::collect_surface_keys()
{
    // A mesh has few distinct keys and long runs of one key: the list stays small and sorted,
    // and a face with the key of the one before costs one comparison.
    m_surface_keys.clear();
    u64 last = 0;
    bool any = false;
    for (const b_face& f : m_faces_b) {
        if (any && f.surface == last)
            continue;
        last = f.surface;
        any = true;
        auto at = std::lower_bound(m_surface_keys.begin(), m_surface_keys.end(), last);
        if (at == m_surface_keys.end() || *at != last)
            m_surface_keys.insert(at, last);
    }
}

void xr_mesh_builder::make_vertex_maps(const xr_object& object, const std::vector<u32>& first_tc,
                                       std::vector<u32>& extra, size_t extra_total)
{
    // A point's corners are met in the order of its face chain, the highest face first. The
    // first face gives the point's continuous entry and first reference list; a later corner
    // with other coordinates gets a discontinuous entry and a list of its own, right after the
    // point's first. So the lists of each point are contiguous in point order and can be numbered
    // from counts, and the faces are walked in order instead of chasing the chains.
    const size_t point_count = m_points.size();

    // Weight maps, one per bone that an influence names, filled point by point in point order
    // (unused points too). Every reference list gets its point's weight pairs, with the bone
    // standing in for the map until the maps are numbered at the end.
    const xr_bone_vec& bones = object.bones();
    const bool weighted = !m_influences.empty() && !bones.empty();
    if (weighted)
        check(m_influences.size() == point_count);
    constexpr u32 bone_mark = 0x80000000u;
    std::vector<std::unique_ptr<xr_weight_vmap>> places(weighted ? bones.size() : 0);
    if (weighted) {
        std::vector<size_t> per_bone(bones.size(), 0);
        for (const xr_mesh_influence& influence : m_influences) {
            for (u32 k = 0; k != influence.count && k != xr_mesh_influence::max_entries; ++k) {
                if (influence.entries[k].bone < bones.size())
                    ++per_bone[influence.entries[k].bone];
            }
        }
        for (size_t b = 0; b != bones.size(); ++b) {
            if (per_bone[b] != 0) {
                places[b] = std::make_unique<xr_weight_vmap>(bones[b]->name());
                places[b]->reserve(per_bone[b]);
            }
        }
    }

    xr_uv_vmap* continuous = nullptr;
    xr_face_uv_vmap* discontinuous = nullptr;
    std::vector<u32> first_ref(point_count, bad_index);
    std::vector<u32> first_entry(point_count, 0);  // the point's first discontinuous entry
    m_vmrefs.reserve(m_vmrefs.size() + point_count + extra_total);
    xr_vmref weight_pairs;
    for (size_t i = 0; i != point_count; ++i) {
        weight_pairs.count = 0;
        if (weighted) {
            const xr_mesh_influence& influence = m_influences[i];
            for (u32 k = 0; k != influence.count && k != xr_mesh_influence::max_entries; ++k) {
                const u32 bone = influence.entries[k].bone;
                // A bone the object lacks has no map to go to: the entry is dropped.
                if (bone >= bones.size())
                    continue;
                weight_pairs.push_back(bone_mark | bone, places[bone]->add_weight(u32(i), influence.entries[k].weight));
            }
        }
        if (first_tc[i] == bad_index) {
            const xr_vector3& p = m_points[i];
            log_message("unused vertex %g,%g,%g", double(p.x), double(p.y), double(p.z));
            continue;
        }
        if (continuous == nullptr) {
            auto map = std::make_unique<xr_uv_vmap>("Texture");
            map->reserve(point_count);
            continuous = map.get();
            m_vmaps.insert(m_vmaps.begin(), std::move(map));
        }
        // The point's first list, then one per corner of other coordinates; the discontinuous
        // entries are numbered in the same order.
        first_ref[i] = u32(m_vmrefs.size());
        xr_vmref list;
        list.push_back(0, continuous->add_uv(u32(i), m_texcoords[first_tc[i]]));
        for (const xr_vmref_entry& e : weight_pairs)
            list.push_back(e.vmap, e.index);
        m_vmrefs.push_back(list);
        if (extra[i] != 0 && discontinuous == nullptr) {
            auto map = std::make_unique<xr_face_uv_vmap>("Texture");
            discontinuous = map.get();
            m_vmaps.insert(m_vmaps.begin() + 1, std::move(map));
        }
        const u32 entry_base = discontinuous ? u32(discontinuous->size()) : 0;
        for (u32 k = 0; k != extra[i]; ++k) {
            list.entries[0] = {1, entry_base + k};
            m_vmrefs.push_back(list);
        }
        if (extra[i] != 0) {
            // Room for the point's entries, filled from the faces below.
            discontinuous->vertices().resize(entry_base + extra[i], u32(i));
            discontinuous->uvs().resize(entry_base + extra[i]);
            discontinuous->faces().resize(entry_base + extra[i]);
            first_entry[i] = extra[i] = entry_base;  // extra: from here on the next entry
        }
    }

    // Faces from the highest down, as the chains run.
    for (size_t f = m_faces_b.size(); f-- != 0;) {
        const b_face& bf = m_faces_b[f];
        for (u32 c = 0; c != 3; ++c) {
            const u32 v = bf.v[c], tc = bf.tc[c];
            if (tc == first_tc[v]) {
                m_faces[f].ref[c] = first_ref[v];
                continue;
            }
            const u32 entry = extra[v]++;
            discontinuous->uvs()[entry] = m_texcoords[tc];
            discontinuous->faces()[entry] = u32(f);
            m_faces[f].ref[c] = first_ref[v] + 1 + (entry - first_entry[v]);
        }
    }

    if (!weighted)
        return;
    // The bones' maps follow the texture-coordinate maps, in bone order; unused bones get none.
    std::vector<u32> renumber(bones.size(), bad_index);
    for (size_t b = 0; b != places.size(); ++b) {
        if (!places[b])
            continue;
        renumber[b] = u32(m_vmaps.size());
        m_vmaps.push_back(std::move(places[b]));
    }
    for (xr_vmref& list : m_vmrefs) {
        for (u32 k = 0; k != list.size(); ++k) {
            if (list[k].vmap & bone_mark)
                list[k].vmap = renumber[list[k].vmap & ~bone_mark];
        }
    }
}

void xr_mesh_builder::write_mesh(xr_object& object)
{
    m_groups.reset();
    // The surfaces are asked for here, on the caller's thread: the object's factory may call
    // out of the library.
    collect_surface_keys();
    m_surfmaps.clear();
    for (u64 key : m_surface_keys) {
        auto entry = std::make_unique<xr_surfmap>();
        entry->surface = object.find_surface(key);
        m_surfmaps.push_back(std::move(entry));
    }
    // The faces with their vertex maps, the smoothing groups and the bounding box read the
    // working arrays and each write their own part of the mesh. The faces are the caller's job;
    // the groups' arrays are sized here, on the caller's heap.
    const bool smoothing = has_normals();
    m_sgroups.reserve(m_faces_b.size());
    if (smoothing && !m_edges_current)
        size_edges();
    auto groups = [&] {
        if (smoothing)
            make_smoothing_groups();
        else
            m_sgroups.assign(m_faces_b.size(), ~u32(0));
        // The edges and chains are done with.
        release(m_edges);
        release(m_corners);
        release(m_point_edges);
    };
    auto faces = [&] { write_faces(object); };
    // On one thread the groups go first, so that the edges are freed before the faces take
    // their memory.
    if (thread_limit() > 1) {
        run_jobs({faces, groups, [&] { calculate_bbox(); }});
    } else {
        groups();
        faces();
        calculate_bbox();
    }
    m_edges_current = false;

    // The working arrays are freed, not only emptied: the object keeps the mesh for as long as
    // it lives.
    m_vb.clear();
    release(m_vertices);
    release(m_normals);
    release(m_texcoords);
    release(m_influences);
    release(m_faces_b);
    release(m_surface_keys);
}

void xr_mesh_builder::write_faces(const xr_object& object)
{
    // The faces, their surfaces and what the vertex maps count, in one pass from the highest
    // face down as the maps need it: a point's first corner met is its first face's, and the
    // corners with coordinates other than that one's are counted. A face's key is found in the
    // sorted list only where it differs from the face before; each surface's list is filled
    // from its end and turned round after.
    const size_t point_count = m_points.size();
    std::vector<u32> first_tc(point_count, bad_index);
    std::vector<u32> extra(point_count, 0);
    size_t extra_total = 0;
    m_faces.resize(m_faces_b.size());
    u64 last = 0;
    std::vector<u32>* surface_faces = nullptr;
    for (size_t f = m_faces_b.size(); f-- != 0;) {
        const b_face& bf = m_faces_b[f];
        m_faces[f] = {{bf.v[0], bf.v[1], bf.v[2]}, {bad_index, bad_index, bad_index}};
        if (surface_faces == nullptr || bf.surface != last) {
            last = bf.surface;
            const auto at = std::lower_bound(m_surface_keys.begin(), m_surface_keys.end(), last);
            surface_faces = &m_surfmaps[size_t(at - m_surface_keys.begin())]->faces;
        }
        surface_faces->push_back(u32(f));
        for (u32 c = 0; c != 3; ++c) {
            const u32 v = bf.v[c], tc = bf.tc[c];
            check(v < point_count);
            check(tc != bad_index && tc < m_texcoords.size());
            if (first_tc[v] == bad_index) {
                first_tc[v] = tc;
            } else if (tc != first_tc[v]) {
                ++extra[v];
                ++extra_total;
            }
        }
    }
    for (const auto& surfmap : m_surfmaps)
        std::reverse(surfmap->faces.begin(), surfmap->faces.end());
    make_vertex_maps(object, first_tc, extra, extra_total);
}

xr_mesh& xr_mesh_builder::commit(std::unique_ptr<xr_mesh_builder> builder, xr_object& object)
{
    builder->write_mesh(object);
    xr_mesh& mesh = *builder;
    object.meshes().push_back(std::move(builder));
    return mesh;
}

}  // namespace brakka
