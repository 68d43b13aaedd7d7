// The packed keys of OGF v4 motion tracks, decoded into envelope keys on first use.
//
// Loading a motion copies its tracks' bytes here once, then checks and measures each track
// (xr_ogf_v4::bone_motion_io::read); the track's six envelopes then take their keys from the store
// the first time they are used (xr_envelope). The keys are those that decoding every frame at
// load time gives, bit for bit: a stored rotation becomes three angles (ogf_quaternion_angles,
// in double precision), a translation step step * size + origin in single precision, at time
// frame / 30, each through the envelope's insertion of a stepped key (held values add none).
// The three rotation envelopes of a track share one decoding of its rotations, as do the
// three translation envelopes of its steps.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "xr_envelope.h"
#include "xr_types.h"
#include "xr_vector3.h"

namespace brakka {

class xr_bone_motion;

class xr_ogf4_key_store : public xr_key_source {
public:
    // Where one track's parts lie, as pointers into the bytes being loaded.
    struct track_bytes {
        u8 flags = 0;
        const u8* rotations = nullptr;  // one 8-byte rotation when constant, else one per frame
        const u8* steps = nullptr;      // one step per frame when the translation is animated
        xr_vector3 size = {0, 0, 0};    // of the steps
        xr_vector3 origin = {0, 0, 0};  // of the steps; the translation itself when constant
    };

    // Tracks of frames frames each in the size bytes at first (from the first track's flags),
    // which the store copies: the tracks are then read where the copy brought them into the
    // cache, and need nothing of the caller's bytes later.
    xr_ogf4_key_store(u32 frames, const u8* first, size_t size);
    ~xr_ogf4_key_store() override;

    // Records a checked track, its pointers into the bytes given to the constructor; answers
    // its number.
    u32 add_track(const track_bytes& t);
    // Hands the keys of track to the six envelopes of m.
    static void attach(const std::shared_ptr<xr_ogf4_key_store>& store, u32 track, xr_bone_motion& m);

    xr_key_vec decode(u32 channel) override;

private:
    struct track {
        u8 flags;
        size_t rotations;  // offsets into m_bytes
        size_t steps;
        xr_vector3 size, origin;
    };
    // The decoded keys of one track's rotation or translation envelopes until each is taken.
    struct decoded_group {
        bool done = false;
        std::array<xr_key_vec, 3> keys;
    };

    void decode_rotations(const track& t, decoded_group& g) const;
    void decode_translations(const track& t, decoded_group& g) const;

    u32 m_frames;
    const u8* m_first;  // the caller's bytes, only while tracks are added
    std::vector<u8> m_bytes;
    std::vector<track> m_tracks;
    std::vector<decoded_group> m_decoded;
};

}  // namespace brakka
