/*
 * Turns a list of motions into a flat run of little-endian bytes and back, and lays one motion's
 * keys over a copy of a model's bones. The writer and the reader walk the same nesting of motions,
 * bones and keys in the same order, so a change to one needs the same change in the other. Reading
 * goes through one cursor that throws document_error at the first field that does not fit.
 */
#include "motion_view.h"

#include <cstring>

#include "gltf_document.h"

namespace brakka::host {

namespace {

// Shifts fix the byte order whatever the machine's own: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

// Copies the bits rather than converting the value, so NaNs and negative zero survive.
void put_f32(std::string& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

void put_text(std::string& out, const std::string& text)
{
    put_u32(out, uint32_t(text.size()));
    out += text;
}

void put_keys(std::string& out, const std::vector<motion_key>& keys)
{
    put_u32(out, uint32_t(keys.size()));
    for (const motion_key& k : keys) {
        put_f32(out, k.frame);
        for (float v : k.value)
            put_f32(out, v);
    }
}

// Every read asks what is left first; a count is trusted only once its bytes are there.
class bytes_reader {
public:
    explicit bytes_reader(std::string_view bytes) : m_bytes(bytes) {}

    uint32_t u32()
    {
        need(4, "a number");
        // Each byte passes through uint8_t first: where char is signed, 0xff would otherwise
        // extend its sign over the higher bytes.
        uint32_t v = uint32_t(uint8_t(m_bytes[m_at])) | uint32_t(uint8_t(m_bytes[m_at + 1])) << 8 |
                     uint32_t(uint8_t(m_bytes[m_at + 2])) << 16 | uint32_t(uint8_t(m_bytes[m_at + 3])) << 24;
        m_at += 4;
        return v;
    }
    float f32()
    {
        uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    std::string text()
    {
        uint32_t n = u32();
        need(n, "a text");
        std::string s(m_bytes.substr(m_at, n));
        m_at += n;
        return s;
    }
    // A count of records of at least `size` bytes each.
    uint32_t count(size_t size)
    {
        // Callers size a vector by the result before reading its records, so the bound keeps a
        // damaged count from asking for gigabytes. Dividing avoids a product that could overflow:
        // with 40 bytes left and records of 16, a count of 2 passes and 3 fails.
        uint32_t n = u32();
        if (size != 0 && n > (m_bytes.size() - m_at) / size)
            fail("a count of " + std::to_string(n) + " goes past the end");
        return n;
    }
    bool at_end() const { return m_at == m_bytes.size(); }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw document_error("damaged motions: " + what + " (byte " + std::to_string(m_at) + ")");
    }

private:
    void need(size_t n, const char* what) const
    {
        // m_at never passes the end, so the subtraction cannot wrap, while m_at + n might where
        // size_t is 32 bits.
        if (m_bytes.size() - m_at < n)
            fail(std::string(what) + " goes past the end");
    }

    std::string_view m_bytes;
    size_t m_at = 0;
};

std::vector<motion_key> read_keys(bytes_reader& r)
{
    // A key is four 4-byte floats, the frame and three values.
    std::vector<motion_key> keys(r.count(16));
    for (motion_key& k : keys) {
        k.frame = r.f32();
        for (float& v : k.value)
            v = r.f32();
    }
    return keys;
}

}  // namespace

std::string motion_list_bytes(const motion_list& motions)
{
    std::string out;
    put_u32(out, uint32_t(motions.size()));
    for (const motion_view& m : motions) {
        put_text(out, m.name);
        put_u32(out, uint32_t(m.frames));
        put_text(out, m.bone_part);
        put_u32(out, uint32_t(m.bones.size()));
        for (const motion_bone_keys& b : m.bones) {
            put_u32(out, uint32_t(b.bone));
            put_keys(out, b.position_keys);
            put_keys(out, b.rotation_keys);
        }
    }
    return out;
}

motion_list read_motion_list(std::string_view bytes, size_t bone_count)
{
    bytes_reader r(bytes);
    // A motion is at least its two empty texts, its frames and its bone count.
    motion_list motions(r.count(16));
    for (motion_view& m : motions) {
        m.name = r.text();
        m.frames = int(r.u32());
        m.bone_part = r.text();
        // The smallest bone is 12 bytes: its index and two key counts of zero.
        m.bones.resize(r.count(12));
        for (motion_bone_keys& b : m.bones) {
            b.bone = r.u32();
            if (b.bone >= bone_count)
                r.fail("motion \"" + m.name + "\" names bone " + std::to_string(b.bone) + " of " +
                       std::to_string(bone_count));
            b.position_keys = read_keys(r);
            b.rotation_keys = read_keys(r);
        }
    }
    if (!r.at_end())
        r.fail("bytes after the last motion");
    return motions;
}

std::vector<bone> posed_bones(const model& m, const motion_view& motion)
{
    // Works on a copy, leaving m as it was. Bones the motion does not name end up without keys.
    std::vector<bone> bones(m.bones.begin(), m.bones.end());
    for (bone& b : bones) {
        b.position_keys.clear();
        b.rotation_keys.clear();
    }
    for (const motion_bone_keys& keys : motion.bones) {
        if (keys.bone >= bones.size())
            continue;
        bone& b = bones[keys.bone];
        // Keys are appended, so two entries for the same bone add up in list order.
        for (const motion_key& k : keys.position_keys)
            b.position_keys.push_back({k.frame, {k.value[0], k.value[1], k.value[2]}});
        for (const motion_key& k : keys.rotation_keys)
            b.rotation_keys.push_back({k.frame, {k.value[0], k.value[1], k.value[2]}});
    }
    return bones;
}

}  // namespace brakka::host
