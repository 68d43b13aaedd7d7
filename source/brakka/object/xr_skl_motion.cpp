/*
 * Reads and writes skeletal motions and the .skl file around them. A motion's load takes the
 * common fields from its base class, then those of the version found, then the bone motions, each
 * of which passes the reader to its six envelopes in array order. Versions 4 and 5 are converted
 * while being read, so save only has to know version 6. A failure inside load can leave a
 * half-filled motion; load_skl clears it, but a direct caller of load must deal with it itself.
 */
#include "xr_skl_motion.h"

#include <cstdio>

#include "xr_file_system.h"
#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

xr_motion::xr_motion(u32 type) : m_type(type) {}

xr_motion::~xr_motion() = default;

void xr_motion::load(xr_reader& r)
{
    r.read_string(m_name);
    m_frame_start = s32(r.r_u32());
    m_frame_end = s32(r.r_u32());
    m_fps = r.r_float();
}

void xr_motion::save(xr_writer& w) const
{
    w.w_string(m_name);
    w.w_u32(u32(m_frame_start));
    w.w_u32(u32(m_frame_end));
    w.w_float(m_fps);
}

xr_bone_motion::xr_bone_motion()
{
    create_envelopes();
}

xr_bone_motion::xr_bone_motion(const std::string& name) : m_name(name)
{
    create_envelopes();
}

xr_bone_motion::~xr_bone_motion() = default;

// The envelope accessors dereference without a test, so the constructors fill all six slots at
// once. The loaders call this again to start from empty envelopes; references taken to the former
// ones dangle afterwards.
void xr_bone_motion::create_envelopes()
{
    for (auto& envelope : m_envelopes)
        envelope = std::make_unique<xr_envelope>();
}

void xr_bone_motion::load_v6(xr_reader& r)
{
    r.read_string(m_name);
    m_flags = r.r_u8();
    create_envelopes();
    for (auto& envelope : m_envelopes)
        envelope->load(r);
}

void xr_bone_motion::load_v5(xr_reader& r)
{
    r.read_string(m_name);
    load_envelopes_old(r);
}

void xr_bone_motion::load_v4(xr_reader& r)
{
    load_envelopes_old(r);
}

void xr_bone_motion::load_envelopes_old(xr_reader& r)
{
    // Only the low byte of the stored 32 bits is kept: 0x00000102 becomes 0x02.
    m_flags = u8(r.r_u32());
    create_envelopes();
    for (auto& envelope : m_envelopes)
        envelope->load_old(r);
}

void xr_bone_motion::save(xr_writer& w) const
{
    w.w_string(m_name);
    w.w_u8(m_flags);
    for (const auto& envelope : m_envelopes)
        envelope->save(w);
}

xr_skl_motion::xr_skl_motion() : xr_motion(motion_type_skeletal) {}

xr_skl_motion::~xr_skl_motion() = default;

void xr_skl_motion::clear()
{
    m_name.clear();
    m_frame_start = 0;
    m_frame_end = 0;
    m_fps = 30;
    m_bone_motions.clear();
    m_bone_or_part = -1;
    m_speed = 1;
    m_accrue = 2;
    m_falloff = 2;
    m_power = 1;
    m_flags = 0;
    m_marks.clear();
}

void xr_skl_motion::load(xr_reader& r)
{
    xr_motion::load(r);
    u16 version = r.r_u16();
    size_t count;
    size_t min_size;
    switch (version) {
    case skl_version_6:
        m_flags = r.r_u8();
        m_bone_or_part = r.r_s16();
        break;
    case skl_version_5:
        m_flags = r.r_u32();
        // The low 16 bits are taken as a signed number, so a stored 0x0000ffff or 0xffffffff gives
        // -1, the value a new motion has.
        m_bone_or_part = s16(u16(r.r_u32()));
        break;
    case skl_version_4:
        m_bone_or_part = s16(r.r_u16());
        // Two bytes become two flag bits: 1 and 0 give 1, 0 and 1 give 2, 1 and 1 give 3. This
        // assignment drops the former flags, so it has to come before the |=.
        m_flags = r.r_u8() ? u32(flag_fx) : 0u;
        if (r.r_u8())
            m_flags |= flag_stop_at_end;
        break;
    case skl_version_7:
        // There is no break here: the code relies on this call not returning, as count and
        // min_size are still unset.
        unimplemented_path("motion version 7");
    default:
        unexpected_path("motion version %u, which no reader knows", unsigned(version));
    }
    m_speed = r.r_float();
    m_accrue = r.r_float();
    m_falloff = r.r_float();
    m_power = r.r_float();
    if (version == skl_version_6) {
        count = r.r_u16();
        min_size = xr_bone_motion::v6_min_size;
    } else {
        count = r.r_u32();
        min_size = version == skl_version_5 ? xr_bone_motion::v5_min_size : xr_bone_motion::v4_min_size;
    }
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. It must come
    // before the reserve, so that a broken count fails the load instead of asking for a huge
    // allocation.
    check(count <= r.remaining() / min_size, "a count of %zu bone motions runs past the chunk", count);

    m_bone_motions.clear();
    m_bone_motions.reserve(count);
    for (size_t i = 0; i != count; ++i) {
        auto bone_motion = std::make_unique<xr_bone_motion>();
        if (version == skl_version_6) {
            bone_motion->load_v6(r);
        } else if (version == skl_version_5) {
            bone_motion->load_v5(r);
        } else {
            char name[16];
            // Version 4 records carry no name, so the position becomes the name: the third bone
            // motion is called "2".
            std::snprintf(name, sizeof name, "%d", int(i));
            bone_motion->name() = name;
            bone_motion->load_v4(r);
        }
        m_bone_motions.push_back(std::move(bone_motion));
    }
}

void xr_skl_motion::save(xr_writer& w) const
{
    // The current form counts bone motions in 16 bits; an older form can hold more.
    size_t count = m_bone_motions.size();
    // Limited before anything is written, so that the count field and the number of records agree;
    // 70000 would otherwise be stored as 4464 with 70000 records behind it.
    if (count > 0xffff) {
        log_message("xr_skl_motion: only the first 65535 of %zu bone motions saved", count);
        count = 0xffff;
    }
    xr_motion::save(w);
    w.w_u16(skl_version);
    w.w_u8(u8(m_flags));
    w.w_s16(m_bone_or_part);
    w.w_float(m_speed);
    w.w_float(m_accrue);
    w.w_float(m_falloff);
    w.w_float(m_power);
    w.w_u16(u16(count));
    for (size_t i = 0; i != count; ++i)
        m_bone_motions[i]->save(w);
}

bool xr_skl_motion::load_skl(const char* path)
{
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(path);
    if (!r)
        return false;
    return load_skl(*r);
}

bool xr_skl_motion::load_skl(xr_reader& r)
{
    bool ok = xr_guarded_load([&] {
        std::unique_ptr<xr_reader> s = r.open_chunk(skl_chunk_motion);
        check(s != nullptr, "no motion chunk 0x%04x", unsigned(skl_chunk_motion));
        load(*s);
        return true;
    });
    if (!ok)
        clear();
    return ok;
}

bool xr_skl_motion::save_skl(const char* path) const
{
    xr_memory_writer w;
    w.open_chunk(skl_chunk_motion);
    save(w);
    w.close_chunk();
    return w.save_to(path);
}

xr_bone_motion* xr_skl_motion::find_bone_motion(const std::string& name) const
{
    for (const auto& bone_motion : m_bone_motions) {
        if (bone_motion->name() == name)
            return bone_motion.get();
    }
    return nullptr;
}

}  // namespace brakka
