#include "host_buffer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "checksum.h"
#include "gltf_document.h"
#include "xr_parallel.h"

namespace brakka::host {

namespace {

constexpr size_t vertex_size = 12 + 8 + 4 + 12 + 12;
constexpr size_t normal_size = 12;
constexpr size_t triangle_size = 6 + 6 + 4 + 24 + 36;
constexpr size_t key_size = 16;

// Stores values at a position of its own, kept in a register: the writer's own position is a
// member that every byte stored through a char pointer may alias, so that storing through it
// reloaded and stored the position again for each of tens of millions of small values.
// Stored as they are on a little-endian machine: a byte at a time cost a shift and an or per
// byte of tens of megabytes.
struct put {
    char* at;

    void u16(uint16_t v)
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &v, 2);
        } else {
            unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
            std::memcpy(at, b, 2);
        }
        at += 2;
    }
    void u32(uint32_t v)
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &v, 4);
        } else {
            unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::memcpy(at, b, 4);
        }
        at += 4;
    }
    void i32(int v) { u32(uint32_t(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    template <size_t n> void floats(const std::array<float, n>& v)
    {
        for (float f : v)
            f32(f);
    }
    void floats(const float (&v)[3])
    {
        for (float f : v)
            f32(f);
    }
};

// Gathers the bytes in pieces of a fixed size and hands each full piece on, so that a large
// model is never held twice. A fixed record of n bytes (fixed()) gets its room once and is then
// written unchecked: a large model is tens of millions of small values.
class writer {
public:
    static constexpr size_t piece_size = size_t(1) << 20;

    // Fills the piece given (of piece_size bytes), or one of its own.
    explicit writer(const byte_sink& sink, char* piece = nullptr)
        : m_sink(sink), m_own(piece ? nullptr : new char[piece_size]), m_piece(piece ? piece : m_own.get()),
          m_at(m_piece)
    {
    }

    void room(size_t n)
    {
        if (piece_size - size_t(m_at - m_piece) < n)
            flush();
    }
    void flush()
    {
        size_t n = size_t(m_at - m_piece);
        if (n)
            m_sink(std::string_view(m_piece, n));
        m_at = m_piece;
    }

    // A record of exactly n bytes, which fill stores through the put it is given.
    template <typename F> void fixed(size_t n, F&& fill)
    {
        room(n);
        put out{m_at};
        fill(out);
        assert(out.at == m_at + n);
        m_at += n;
    }
    void count(size_t n)
    {
        fixed(4, [n](put& out) { out.u32(uint32_t(n)); });
    }
    // Makes its own room: a text may be longer than a piece.
    void text(const std::string& s)
    {
        count(s.size());
        if (s.size() > piece_size) {
            flush();
            m_sink(s);
            return;
        }
        room(s.size());
        std::memcpy(m_at, s.data(), s.size());
        m_at += s.size();
    }

private:
    const byte_sink& m_sink;
    std::unique_ptr<char[]> m_own;
    char* m_piece;
    char* m_at;
};

// Counts the bytes the layout makes, with the writer's calls: the size and the bytes come from
// one layout (lay_out), so they agree by construction (the writer checks each fixed record's
// size in a debug build).
class counter {
public:
    template <typename F> void fixed(size_t n, F&&) { m_size += n; }
    void count(size_t n)
    {
        counted(n);
        m_size += 4;
    }
    void text(const std::string& s)
    {
        count(s.size());
        m_size += s.size();
    }

    size_t size() const { return m_size; }

private:
    static void counted(size_t n)
    {
        if (n > std::numeric_limits<uint32_t>::max())
            throw document_error("the host model is too large for a document");
    }

    size_t m_size = 0;
};

// The bytes in parts that follow one another (host_buffer.h): before the meshes, each mesh, and
// after them.
template <class sink_type> void lay_out_front(const model& m, sink_type& w)
{
    w.fixed(8, [](put& out) {
        out.u32(host_buffer_magic);
        out.u32(host_buffer_version);
    });
    w.text(m.comment);
    w.fixed(8, [&m](put& out) {
        out.i32(m.total_frames);
        out.i32(m.current_frame);
    });
    w.count(m.materials.size());
    for (const material& ma : m.materials) {
        w.text(ma.name);
        w.text(ma.diffuse_texture);
        w.text(ma.comment);
    }
    w.count(m.meshes.size());
}

template <class sink_type> void lay_out_mesh(const mesh& me, sink_type& w)
{
    w.text(me.name);
    w.fixed(4, [&me](put& out) { out.i32(me.material); });
    w.text(me.comment);
    w.count(me.vertices.size());
    for (const vertex& v : me.vertices) {
        w.fixed(vertex_size, [&v](put& out) {
            out.floats(v.position);
            out.floats(v.texcoord);
            out.i32(v.bone);
            for (int b : v.bones)
                out.i32(b);
            for (int x : v.weights)
                out.i32(x);
        });
    }
    w.count(me.normals.size());
    for (const vec3& n : me.normals)
        w.fixed(normal_size, [&n](put& out) { out.floats(n); });
    w.count(me.triangles.size());
    for (const triangle& t : me.triangles) {
        w.fixed(triangle_size, [&t](put& out) {
            for (uint16_t v : t.vertices)
                out.u16(v);
            for (uint16_t n : t.normals)
                out.u16(n);
            out.i32(t.smoothing_group);
            for (const vec2& c : t.texcoords)
                out.floats(c);
            for (size_t c = 0; c != 3; ++c)
                out.floats(t.corner_normal(c));
        });
    }
}

template <class sink_type> void lay_out_back(const model& m, sink_type& w)
{
    w.count(m.bones.size());
    for (const bone& b : m.bones) {
        w.text(b.name);
        w.text(b.parent);
        w.fixed(24, [&b](put& out) {
            out.floats(b.position);
            out.floats(b.rotation);
        });
        w.text(b.comment);
        w.count(b.position_keys.size());
        for (const msPositionKey& k : b.position_keys) {
            w.fixed(key_size, [&k](put& out) {
                out.f32(k.fTime);
                out.floats(k.Position);
            });
        }
        w.count(b.rotation_keys.size());
        for (const msRotationKey& k : b.rotation_keys) {
            w.fixed(key_size, [&k](put& out) {
                out.f32(k.fTime);
                out.floats(k.Rotation);
            });
        }
    }
}

template <class sink_type> void lay_out_part(const model& m, size_t part, sink_type& w)
{
    if (part == 0)
        lay_out_front(m, w);
    else if (part <= m.meshes.size())
        lay_out_mesh(m.meshes[part - 1], w);
    else
        lay_out_back(m, w);
}

// The one layout of the bytes (see host_buffer.h), over a sink that counts or writes them.
template <class sink_type> void lay_out(const model& m, sink_type& w)
{
    for (size_t part = 0; part != m.meshes.size() + 2; ++part)
        lay_out_part(m, part, w);
}

}  // namespace

size_t host_buffer_size(const model& m)
{
    counter c;
    lay_out(m, c);
    return c.size();
}

namespace {

// Decodes values from bytes already checked against what is left (reader::take): a record is
// checked once, not value by value.
class record {
public:
    explicit record(const unsigned char* p) : m_p(p) {}

    uint32_t u32()
    {
        uint32_t v = uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
        m_p += 4;
        return v;
    }
    uint16_t u16()
    {
        uint16_t v = uint16_t(m_p[0] | m_p[1] << 8);
        m_p += 2;
        return v;
    }
    int i32() { return int(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    template <size_t n> std::array<float, n> floats()
    {
        std::array<float, n> v;
        for (float& f : v)
            f = f32();
        return v;
    }

private:
    const unsigned char* m_p;
};

class reader {
public:
    explicit reader(std::string_view bytes) : m_bytes(bytes) {}

    size_t left() const { return m_bytes.size() - m_at; }
    size_t at() const { return m_at; }

    uint32_t u32() { return record(take(4)).u32(); }
    uint16_t u16() { return record(take(2)).u16(); }
    int i32() { return int(u32()); }
    float f32() { return record(take(4)).f32(); }
    template <size_t n> std::array<float, n> floats() { return record(take(4 * n)).floats<n>(); }
    void floats(float (&v)[3])
    {
        std::array<float, 3> a = floats<3>();
        std::copy(a.begin(), a.end(), v);
    }
    std::string text()
    {
        uint32_t n = u32();
        need(n);
        std::string s(m_bytes.substr(m_at, n));
        m_at += n;
        return s;
    }
    // The next n bytes, checked once, for a record whose values are then decoded from them.
    const unsigned char* take(size_t n)
    {
        need(n);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_at);
        m_at += n;
        return p;
    }
    // A list count, distrusted until that many entries of at least `size` bytes fit.
    size_t count(size_t size, const char* what)
    {
        uint32_t n = u32();
        if (n > left() / size)
            fail(std::to_string(n) + " " + what + " do not fit in the " + std::to_string(left()) + " bytes left");
        return n;
    }
    [[noreturn]] void fail(const std::string& why) const
    {
        throw document_error("damaged host model: " + why + " (at byte " + std::to_string(m_at) + ")");
    }

private:
    void need(size_t n)
    {
        if (n > left())
            fail("cut short");
    }

    std::string_view m_bytes;
    size_t m_at = 0;
};

// The least size of each record, for the counts: its fixed part and empty texts.
constexpr size_t material_least = 3 * 4;
constexpr size_t mesh_least = 4 + 4 + 4 + 3 * 4;
constexpr size_t bone_least = 4 + 4 + 24 + 4 + 2 * 4;

// What the bytes of a model may name, held to when it is read and when it is written: each
// mesh's material is one of the model's or none (-1), and each triangle's indices name vertices
// and normals of its mesh (all 0 where the mesh has none). The host's calls store any index; a
// model that breaks the rule is refused on both sides, so that no document is written that
// cannot be read.
bool names_a_material(int material, size_t materials)
{
    return material == -1 || (material >= 0 && size_t(material) < materials);
}

bool names_an_entry(uint16_t index, size_t entries)
{
    return entries == 0 ? index == 0 : index < entries;
}

// Compared in line: this runs for every triangle of a large model.
bool names_entries(const mesh& owner, const triangle& t)
{
    const size_t vertices = owner.vertices.size(), normals = owner.normals.size();
    return names_an_entry(t.vertices[0], vertices) && names_an_entry(t.vertices[1], vertices) &&
           names_an_entry(t.vertices[2], vertices) && names_an_entry(t.normals[0], normals) &&
           names_an_entry(t.normals[1], normals) && names_an_entry(t.normals[2], normals);
}

// The first index of the triangle that names nothing, as "vertex 9 of 3", or empty.
std::string index_naming_nothing(const mesh& owner, const triangle& t)
{
    for (uint16_t v : t.vertices)
        if (!names_an_entry(v, owner.vertices.size()))
            return "vertex " + std::to_string(v) + " of " + std::to_string(owner.vertices.size());
    for (uint16_t n : t.normals)
        if (!names_an_entry(n, owner.normals.size()))
            return "normal " + std::to_string(n) + " of " + std::to_string(owner.normals.size());
    return {};
}

void read_triangle(reader& in, const mesh& owner, size_t index, triangle& t)
{
    record r(in.take(triangle_size));
    for (uint16_t& v : t.vertices)
        v = r.u16();
    for (uint16_t& n : t.normals)
        n = r.u16();
    t.smoothing_group = r.i32();
    for (vec2& c : t.texcoords)
        c = r.floats<2>();
    // After the indices: a corner is matched against the entry its index names.
    for (size_t c = 0; c != 3; ++c)
        t.set_corner_normal(c, r.floats<3>());
    if (!names_entries(owner, t))
        in.fail("triangle " + std::to_string(index) + " of mesh \"" + owner.name + "\" names " +
                index_naming_nothing(owner, t));
}

}  // namespace

void check_names(const model& m)
{
    // The meshes are looked at on the threads there are, since every triangle is: the first
    // fault in the model's order is the one told.
    std::vector<std::string> faults(m.meshes.size());
    for_ranges(m.meshes.size(), 1, [&](size_t begin, size_t end) {
        for (size_t k = begin; k != end; ++k) {
            const mesh& me = m.meshes[k];
            const std::string quoted = "mesh \"" + me.name + "\"";
            if (!names_a_material(me.material, m.materials.size())) {
                faults[k] =
                    quoted + " names material " + std::to_string(me.material) + " of " +
                    std::to_string(m.materials.size()) +
                    ": a document cannot hold that; give it one of the model's materials, or none, and save again";
                continue;
            }
            size_t i = 0;
            for (const triangle& t : me.triangles) {
                if (!names_entries(me, t)) {
                    faults[k] =
                        "triangle " + std::to_string(i) + " of " + quoted + " names " + index_naming_nothing(me, t) +
                        ": a document cannot hold that; make it name the mesh's own, or delete it, and save again";
                    break;
                }
                ++i;
            }
        }
    });
    for (const std::string& fault : faults)
        if (!fault.empty())
            throw document_error(fault);
}

void write_host_buffer(const model& m, const byte_sink& sink)
{
    // Refuses a model a u32 cannot count before a byte is handed on.
    host_buffer_size(m);
    writer w(sink);
    lay_out(m, w);
    w.flush();
}

uint32_t host_buffer_crc32(const model& m)
{
    host_buffer_size(m);
    struct part_sum {
        uint32_t sum = 0;
        uint64_t size = 0;
    };
    const size_t parts = m.meshes.size() + 2;
    std::vector<part_sum> sums(parts);
    // The parts are summed apart, on the threads there are, and joined in order.
    for_ranges(parts, 1, [&](size_t begin, size_t end) {
        std::unique_ptr<char[]> piece(new char[writer::piece_size]);
        for (size_t part = begin; part != end; ++part) {
            part_sum& s = sums[part];
            const byte_sink sink = [&s](std::string_view bytes) {
                s.sum = crc32(bytes, s.sum);
                s.size += bytes.size();
            };
            writer w(sink, piece.get());
            lay_out_part(m, part, w);
            w.flush();
        }
    });
    uint32_t sum = 0;
    for (const part_sum& s : sums)
        sum = crc32_combine(sum, s.sum, s.size);
    return sum;
}

void append_host_buffer(const model& m, std::string& out)
{
    out.reserve(out.size() + host_buffer_size(m));
    write_host_buffer(m, [&out](std::string_view piece) { out.append(piece); });
}

model read_host_buffer(std::string_view bytes, const std::function<void(size_t)>& done_before)
{
    reader in(bytes);
    // Told every few megabytes, so that a caller may let go of what was read.
    constexpr size_t done_step = size_t(4) << 20;
    size_t done = 0;
    auto progress = [&] {
        if (done_before && in.at() - done >= done_step) {
            done = in.at();
            done_before(done);
        }
    };
    if (in.u32() != host_buffer_magic)
        in.fail("not a host model buffer");
    uint32_t version = in.u32();
    if (version != host_buffer_version)
        throw document_error("host model buffer version " + std::to_string(version) +
                             " is not supported (this program reads version " + std::to_string(host_buffer_version) +
                             ")");
    model m;
    m.comment = in.text();
    m.total_frames = in.i32();
    m.current_frame = in.i32();
    for (size_t n = in.count(material_least, "materials"); n != 0; --n) {
        material& ma = m.materials.emplace_back();
        ma.name = in.text();
        ma.diffuse_texture = in.text();
        ma.comment = in.text();
    }
    for (size_t n = in.count(mesh_least, "meshes"); n != 0; --n) {
        mesh& me = m.meshes.emplace_back();
        me.name = in.text();
        me.material = in.i32();
        if (!names_a_material(me.material, m.materials.size()))
            in.fail("mesh \"" + me.name + "\" names material " + std::to_string(me.material) + " of " +
                    std::to_string(m.materials.size()));
        me.comment = in.text();
        for (size_t i = in.count(vertex_size, "vertices"); i != 0; --i) {
            record r(in.take(vertex_size));
            vertex& v = me.vertices.emplace_back();
            v.position = r.floats<3>();
            v.texcoord = r.floats<2>();
            v.bone = r.i32();
            for (int& b : v.bones)
                b = r.i32();
            for (int& x : v.weights)
                x = r.i32();
            progress();
        }
        size_t normals = in.count(normal_size, "normals");
        me.normals.reserve(normals);
        for (size_t i = 0; i != normals; ++i)
            me.normals.push_back(record(in.take(normal_size)).floats<3>());
        size_t triangles = in.count(triangle_size, "triangles");
        for (size_t i = 0; i != triangles; ++i) {
            read_triangle(in, me, i, me.add_triangle());
            progress();
        }
    }
    for (size_t n = in.count(bone_least, "bones"); n != 0; --n) {
        bone& b = m.bones.emplace_back();
        b.name = in.text();
        b.parent = in.text();
        b.position = in.floats<3>();
        b.rotation = in.floats<3>();
        b.comment = in.text();
        for (size_t i = in.count(key_size, "position keys"); i != 0; --i) {
            msPositionKey& k = b.position_keys.emplace_back();
            k.fTime = in.f32();
            in.floats(k.Position);
        }
        for (size_t i = in.count(key_size, "rotation keys"); i != 0; --i) {
            msRotationKey& k = b.rotation_keys.emplace_back();
            k.fTime = in.f32();
            in.floats(k.Rotation);
        }
    }
    if (in.left() != 0)
        in.fail(std::to_string(in.left()) + " bytes after the model");
    return m;
}

}  // namespace brakka::host
