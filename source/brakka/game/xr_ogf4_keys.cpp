/*
 * Turns the packed rotation and translation bytes of motion tracks into stepped envelope keys, one
 * group of three envelopes at a time and only when asked. Tracks are recorded as offsets into the
 * store's own copy of the bytes, attach gives the six envelopes of a bone motion their channel
 * numbers, and decode maps such a number back to a track and a group. The first request of a group
 * decodes all three lists; each request then moves its own list out. Tracks must be added before
 * the first decode, because the table of groups is sized once.
 */
#include "xr_ogf4_keys.h"

#include "xr_bytes.h"
#include "xr_ogf_v4.h"
#include "xr_skl_motion.h"

namespace brakka {

namespace {

inline xr_vector3 decode_rotation_at(const u8* p)
{
    return ogf_quaternion_angles(load_s16(p), load_s16(p + 2), load_s16(p + 4), load_s16(p + 6));
}

// Keys arrive in time order, for which the envelope's key insertion is an append that leaves
// out a value repeating the stepped key before it. That case is done here, without the general
// search; any other goes through the envelope.
inline void append_key(xr_envelope& e, f32 time, f32 value)
{
    xr_key_vec& keys = e.keys();
    // Written as a negation so that a time that does not compare, such as NaN, also takes the
    // general route.
    if (keys.empty() || !(time > keys.back().time)) {
        e.insert_key(time, value);
        return;
    }
    const xr_key& last = keys.back();
    // A stepped key holds its value until the next one: values 5, 5, 7 at frames 0, 1, 2 leave
    // keys at frames 0 and 2 only.
    if (last.shape == shape_stepped && last.value == value)
        return;
    xr_key& key = keys.emplace_back();
    key.time = time;
    key.value = value;
    key.shape = shape_stepped;
}

// Channels of a track: its six envelopes, in the bone motion's order.
constexpr u32 channels_per_track = u32(xr_bone_motion::envelope_count);
constexpr u32 first_rotation = u32(xr_bone_motion::env_rotation_y);

}  // namespace

xr_ogf4_key_store::xr_ogf4_key_store(u32 frames, const u8* first, size_t size)
    : m_frames(frames), m_first(first), m_bytes(first, first + size)
{
}

xr_ogf4_key_store::~xr_ogf4_key_store() = default;

u32 xr_ogf4_key_store::add_track(const track_bytes& t)
{
    track& stored = m_tracks.emplace_back();
    stored.flags = t.flags;
    // An offset from m_first is equally valid in m_bytes, which was copied from that same start.
    stored.rotations = size_t(t.rotations - m_first);
    stored.steps = t.steps ? size_t(t.steps - m_first) : 0;
    stored.size = t.size;
    stored.origin = t.origin;
    return u32(m_tracks.size() - 1);
}

void xr_ogf4_key_store::attach(const std::shared_ptr<xr_ogf4_key_store>& store, u32 track, xr_bone_motion& m)
{
    // Track 2 gets channels 12 to 17, which decode takes apart again by division and remainder.
    for (u32 e = 0; e != channels_per_track; ++e)
        m.envelope(e).set_key_source(store, track * channels_per_track + e);
}

xr_key_vec xr_ogf4_key_store::decode(u32 channel)
{
    const size_t track_index = channel / channels_per_track;
    const u32 envelope = channel % channels_per_track;
    if (track_index >= m_tracks.size())
        return {};
    if (m_decoded.empty())
        m_decoded.resize(m_tracks.size() * 2);
    const bool rotation = envelope >= first_rotation;
    // Even slots hold translations, odd ones rotations: channel 16 is envelope 4 of track 2, so
    // group 5, list 1.
    decoded_group& g = m_decoded[track_index * 2 + (rotation ? 1 : 0)];
    if (!g.done) {
        if (rotation)
            decode_rotations(m_tracks[track_index], g);
        else
            decode_translations(m_tracks[track_index], g);
        g.done = true;
    }
    // The list leaves the store, so a channel can be taken once; a repeated request finds the
    // group done and its list emptied.
    return std::move(g.keys[rotation ? envelope - first_rotation : envelope]);
}

void xr_ogf4_key_store::decode_rotations(const track& t, decoded_group& g) const
{
    // The angles' x goes to the first rotation envelope, which is env_rotation_y.
    xr_envelope e0, e1, e2;
    const u8* p = m_bytes.data() + t.rotations;
    if (t.flags & ogf4_track_rotation_const) {
        xr_vector3 a = decode_rotation_at(p);
        append_key(e0, 0.0f, a.x);
        append_key(e1, 0.0f, a.y);
        append_key(e2, 0.0f, a.z);
    } else {
        // One key per frame at most: room for all of them once, instead of growing the lists
        // key by key.
        for (xr_envelope* e : {&e0, &e1, &e2})
            e->keys().reserve(m_frames);
        // Held rotations repeat their stored key: the angles of the last key are reused then.
        const u8* last = nullptr;
        xr_vector3 a = {0, 0, 0};
        for (u32 k = 0; k != m_frames; ++k, p += 8) {
            const f32 time = f32(k) / 30.0f;
            if (!last || std::memcmp(last, p, 8) != 0)
                a = decode_rotation_at(p);
            last = p;
            append_key(e0, time, a.x);
            append_key(e1, time, a.y);
            append_key(e2, time, a.z);
        }
    }
    g.keys[0] = std::move(e0.keys());
    g.keys[1] = std::move(e1.keys());
    g.keys[2] = std::move(e2.keys());
}

void xr_ogf4_key_store::decode_translations(const track& t, decoded_group& g) const
{
    xr_envelope tx, ty, tz;
    if (t.flags & ogf4_track_translation) {
        const size_t step_size = (t.flags & ogf4_track_translation_16) ? 6 : 3;
        const u8* steps = m_bytes.data() + t.steps;
        for (xr_envelope* e : {&tx, &ty, &tz})
            e->keys().reserve(m_frames);
        for (u32 k = 0; k != m_frames; ++k, steps += step_size) {
            const f32 time = f32(k) / 30.0f;
            f32 sx, sy, sz;
            if (step_size == 6) {
                sx = f32(load_s16(steps));
                sy = f32(load_s16(steps + 2));
                sz = f32(load_s16(steps + 4));
            } else {
                sx = f32(s8(steps[0]));
                sy = f32(s8(steps[1]));
                sz = f32(s8(steps[2]));
            }
            // A step of -4 with size 0.5 and origin 1 gives -4 * 0.5 + 1 = -1.
            append_key(tx, time, sx * t.size.x + t.origin.x);
            append_key(ty, time, sy * t.size.y + t.origin.y);
            append_key(tz, time, sz * t.size.z + t.origin.z);
        }
    } else {
        append_key(tx, 0.0f, t.origin.x);
        append_key(ty, 0.0f, t.origin.y);
        append_key(tz, 0.0f, t.origin.z);
    }
    g.keys[0] = std::move(tx.keys());
    g.keys[1] = std::move(ty.keys());
    g.keys[2] = std::move(tz.keys());
}

}  // namespace brakka
