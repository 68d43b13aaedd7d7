// Skeletal motions in editable form: a motion holds one bone motion per animated bone, a bone
// motion six envelopes (position x, y, z; rotation about y, x, z).
//
// Serialisation: string name, u32 frame start, u32 frame end, f32 fps, u16 version, then the
// version's fields. Versions 4, 5 and 6 are read; 6 is written. A .skl file is one chunk 0x1200
// holding one serialisation.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xr_envelope.h"
#include "xr_types.h"

namespace brakka {

class xr_reader;
class xr_writer;
class xr_skl_motion;
class xr_bone_motion;

using xr_skl_motion_vec = std::vector<std::unique_ptr<xr_skl_motion>>;
using xr_bone_motion_vec = std::vector<std::unique_ptr<xr_bone_motion>>;

constexpr u32 skl_chunk_motion = 0x1200;

enum : u32 {
    motion_type_skeletal = 1,
};

enum : u16 {
    skl_version_4 = 4,
    skl_version_5 = 5,
    skl_version_6 = 6,
    skl_version_7 = 7,
    skl_version = skl_version_6,
};

class xr_motion {
public:
    virtual ~xr_motion();

    // Name, frame start (u32), frame end (u32), fps (f32).
    virtual void load(xr_reader& r);
    virtual void save(xr_writer& w) const;

    u32 type() const { return m_type; }
    const std::string& name() const { return m_name; }
    std::string& name() { return m_name; }
    s32 frame_start() const { return m_frame_start; }
    s32& frame_start() { return m_frame_start; }
    s32 frame_end() const { return m_frame_end; }
    s32& frame_end() { return m_frame_end; }
    f32 fps() const { return m_fps; }
    f32& fps() { return m_fps; }

protected:
    explicit xr_motion(u32 type);
    xr_motion(const xr_motion&) = delete;
    xr_motion& operator=(const xr_motion&) = delete;

    s32 m_frame_start = 0;
    s32 m_frame_end = 0;
    f32 m_fps = 30;
    std::string m_name;
    u32 m_type;
};

class xr_bone_motion {
public:
    static constexpr size_t envelope_count = 6;
    enum : size_t {
        env_position_x = 0,
        env_position_y = 1,
        env_position_z = 2,
        env_rotation_y = 3,
        env_rotation_x = 4,
        env_rotation_z = 5,
    };

    // Starts with six empty envelopes (pre- and post-behaviour constant).
    xr_bone_motion();
    explicit xr_bone_motion(const std::string& name);
    virtual ~xr_bone_motion();

    xr_bone_motion(const xr_bone_motion&) = delete;
    xr_bone_motion& operator=(const xr_bone_motion&) = delete;

    // Replaces the envelopes by six new empty ones.
    void create_envelopes();

    // Version 6 form: string name, u8 flags, six current-form envelopes.
    void load_v6(xr_reader& r);
    // Version 5 form: string name, u32 flags (low byte), six old-form envelopes.
    void load_v5(xr_reader& r);
    // Version 4 form: u32 flags (low byte), six old-form envelopes; no name (the motion names
    // its bone motions by their position).
    void load_v4(xr_reader& r);
    // Version 6 form.
    void save(xr_writer& w) const;

    // Smallest number of bytes a bone motion takes in each form.
    static constexpr size_t v6_min_size = 1 + 1 + envelope_count * xr_envelope::current_min_size;
    static constexpr size_t v5_min_size = 1 + 4 + envelope_count * xr_envelope::old_min_size;
    static constexpr size_t v4_min_size = 4 + envelope_count * xr_envelope::old_min_size;

    const std::string& name() const { return m_name; }
    std::string& name() { return m_name; }
    u8 flags() const { return m_flags; }
    void set_flags(u8 flags) { m_flags = flags; }
    xr_envelope& envelope(size_t i) { return *m_envelopes[i]; }
    const xr_envelope& envelope(size_t i) const { return *m_envelopes[i]; }
    std::array<std::unique_ptr<xr_envelope>, envelope_count>& envelopes() { return m_envelopes; }
    const std::array<std::unique_ptr<xr_envelope>, envelope_count>& envelopes() const { return m_envelopes; }

protected:
    void load_envelopes_old(xr_reader& r);

    std::string m_name;
    std::array<std::unique_ptr<xr_envelope>, envelope_count> m_envelopes;
    u8 m_flags = 0;
};

// A named mark of a game motion: intervals (start, end) in which it holds.
struct xr_motion_mark {
    std::string name;
    std::vector<std::pair<f32, f32>> intervals;
};

using xr_motion_mark_vec = std::vector<std::unique_ptr<xr_motion_mark>>;

class xr_skl_motion : public xr_motion {
public:
    enum : u32 {
        flag_fx = 1,           // bound to a bone rather than a partition
        flag_stop_at_end = 2,  // "stop@end"
    };

    xr_skl_motion();
    ~xr_skl_motion() override;

    // One serialisation at the reader's position; replaces the bone motions. Format errors
    // (version 7 unimplemented, other unknown versions unexpected, counts beyond the data)
    // fail the load in progress.
    void load(xr_reader& r) override;
    // One serialisation, version 6.
    void save(xr_writer& w) const override;

    // Reads a .skl file. False when the file cannot be opened, lacks chunk 0x1200 or holds
    // broken data; the motion is then cleared.
    bool load_skl(const char* path);
    // The same on a whole .skl file already in memory (r covers the file).
    bool load_skl(xr_reader& r);
    // Writes a .skl file; false when it cannot be written.
    bool save_skl(const char* path) const;

    // Back to the state of a new motion.
    void clear();

    const xr_bone_motion_vec& bone_motions() const { return m_bone_motions; }
    xr_bone_motion_vec& bone_motions() { return m_bone_motions; }
    // First bone motion with this name, or null.
    xr_bone_motion* find_bone_motion(const std::string& name) const;

    s16 bone_or_part() const { return m_bone_or_part; }
    s16& bone_or_part() { return m_bone_or_part; }
    f32 speed() const { return m_speed; }
    f32& speed() { return m_speed; }
    f32 accrue() const { return m_accrue; }
    f32& accrue() { return m_accrue; }
    f32 falloff() const { return m_falloff; }
    f32& falloff() { return m_falloff; }
    f32 power() const { return m_power; }
    f32& power() { return m_power; }
    u32 flags() const { return m_flags; }
    u32& flags() { return m_flags; }
    const xr_motion_mark_vec& marks() const { return m_marks; }
    xr_motion_mark_vec& marks() { return m_marks; }

protected:
    xr_bone_motion_vec m_bone_motions;
    s16 m_bone_or_part = -1;
    f32 m_speed = 1;
    f32 m_accrue = 2;
    f32 m_falloff = 2;
    f32 m_power = 1;
    u32 m_flags = 0;
    xr_motion_mark_vec m_marks;
};

}  // namespace brakka
