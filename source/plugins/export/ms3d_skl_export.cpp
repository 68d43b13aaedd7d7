// The host animation as one skeletal motion: every bone sampled at every host frame.
#include <memory>
#include <string>

#include "ms3d_export.h"
#include "ms3d_host_names.h"
#include "xr_log.h"
#include "xr_skl_motion.h"

namespace brakka {

namespace {

xr_vector3d widen(const msVec3 v)
{
    return {f64(v[0]), f64(v[1]), f64(v[2])};
}

// Keys pass through the same set_euler_xyz as the rest rotation in build, so both follow one angle
// order and can be multiplied together in sample.
xr_quaterniond quaternion_of_angles(const msVec3 angles)
{
    xr_matrixd m;
    m.identity();
    m.set_euler_xyz(f64(angles[0]), f64(angles[1]), f64(angles[2]));
    xr_quaterniond q;
    q.from_matrix(m);
    return q;
}

// d * a / span, in that order.
xr_vector3d scaled(const xr_vector3d& d, f32 a, f32 span)
{
    return {d.x * f64(a) / f64(span), d.y * f64(a) / f64(span), d.z * f64(a) / f64(span)};
}

// The pair of consecutive keys around the frame: k with frame(k) <= f < frame(k + 1). Keys are
// taken in the host's order; none found (keys out of order) gives -1.
template <typename Key> long find_pair(const std::vector<Key>& keys, f32 f)
{
    // Testing k + 1 against the size keeps an empty list from wrapping around and gives -1 for a
    // single key. A match has two different frames, so sample can divide by their difference.
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        if (keys[k].frame <= f && f < keys[k + 1].frame)
            return long(k);
    }
    return -1;
}

}  // namespace

void bone_key_sampler::build(msBone* bone)
{
    msVec3 rest_rotation, rest_position;
    msBone_GetRotation(bone, rest_rotation);
    msBone_GetPosition(bone, rest_position);
    m_rest.identity();
    m_rest.set_euler_xyz(f64(rest_rotation[0]), f64(rest_rotation[1]), f64(rest_rotation[2]));
    m_rest.set_translation(widen(rest_position));

    m_position_keys.clear();
    const int position_count = msBone_GetPositionKeyCount(bone);
    for (int i = 0; i < position_count; ++i) {
        const msPositionKey* key = msBone_GetPositionKeyAt(bone, i);
        if (key == nullptr)
            continue;
        m_position_keys.push_back({key->fTime, widen(key->Position), {0, 0, 0}, {0, 0, 0}});
    }
    const size_t n = m_position_keys.size();
    // With fewer than three keys the tangents stay zero and the curve eases between two keys: a
    // quarter of the way in time gives 3 * 0.0625 - 2 * 0.015625 = 0.15625 of the distance.
    if (n >= 3) {
        for (size_t i = 0; i != n; ++i) {
            // The first and last key take a neighbour from the other end of the list. The loop
            // writes only tangents, so the positions and frames it reads are unchanged whatever
            // the order.
            const position_key& prev = m_position_keys[i == 0 ? n - 1 : i - 1];
            const position_key& next = m_position_keys[i + 1 == n ? 0 : i + 1];
            position_key& key = m_position_keys[i];
            const xr_vector3d d = next.position - prev.position;
            // Single-precision differences: negative across the wrap.
            const f32 a = key.frame - prev.frame;
            const f32 c = next.frame - key.frame;
            const f32 span = a + c;
            // Keys on one frame give no direction; a zero tangent keeps the curve finite.
            if (span == 0.f)
                continue;
            // Each side gets its share of the distance between the neighbours. With keys at frames
            // 1, 11 and 31, the middle one has a = 10, c = 20 and tangents d / 3 and 2d / 3; the
            // first has a = -30, c = 10, span = -20 and tangents 1.5d and -0.5d.
            key.in_tangent = scaled(d, a, span);
            key.out_tangent = scaled(d, c, span);
        }
    }

    m_rotation_keys.clear();
    const int rotation_count = msBone_GetRotationKeyCount(bone);
    for (int i = 0; i < rotation_count; ++i) {
        const msRotationKey* key = msBone_GetRotationKeyAt(bone, i);
        if (key == nullptr)
            continue;
        m_rotation_keys.push_back({key->fTime, quaternion_of_angles(key->Rotation)});
    }
}

void bone_key_sampler::sample(s32 frame, xr_vector3& position, xr_vector3& rotation) const
{
    const f32 f = f32(frame);

    xr_matrixd k;
    k.identity();
    if (!m_rotation_keys.empty()) {
        xr_quaterniond q;
        const long pair = find_pair(m_rotation_keys, f);
        // Tested before the pair, because find_pair also returns -1 ahead of the first key, and
        // that case must hold the first value, not the last. A single key holds for every frame.
        if (f < m_rotation_keys.front().frame) {
            q = m_rotation_keys.front().rotation;
        } else if (f >= m_rotation_keys.back().frame || pair < 0) {
            q = m_rotation_keys.back().rotation;
        } else {
            const rotation_key& a = m_rotation_keys[size_t(pair)];
            const rotation_key& b = m_rotation_keys[size_t(pair) + 1];
            q.slerp(a.rotation, b.rotation, (f64(f) - f64(a.frame)) / (f64(b.frame) - f64(a.frame)));
        }
        k.from_quaternion(q);
    }

    xr_vector3d p = {0, 0, 0};
    if (!m_position_keys.empty()) {
        const long pair = find_pair(m_position_keys, f);
        if (f < m_position_keys.front().frame) {
            p = m_position_keys.front().position;
        } else if (f >= m_position_keys.back().frame || pair < 0) {
            p = m_position_keys.back().position;
        } else {
            const position_key& a = m_position_keys[size_t(pair)];
            const position_key& b = m_position_keys[size_t(pair) + 1];
            const f64 s = (f64(f) - f64(a.frame)) / (f64(b.frame) - f64(a.frame));
            const f64 s2 = s * s, s3 = s2 * s;
            // Cubic Hermite blend: s = 0 gives a.position exactly, while s = 0.5 weighs both
            // positions by 0.5 and the tangents by 0.125 and -0.125.
            p = a.position * (2 * s3 - 3 * s2 + 1) + b.position * (3 * s2 - 2 * s3) +
                a.out_tangent * (s3 - 2 * s2 + s) + b.in_tangent * (s3 - s2);
        }
    }
    k.set_translation(p);

    xr_matrixd m;
    // Keys are offsets from the rest pose. A bone without keys leaves k the identity, so every
    // frame repeats the rest pose.
    m.multiply(k, m_rest);
    // z changes sign for the engine's handedness and the bank changes with it; rotation holds
    // pitch, heading and bank in x, y and z.
    position = {f32(m._41), f32(m._42), f32(-m._43)};
    f64 h, pitch, b;
    m.get_heading_pitch_bank(h, pitch, b);
    rotation = {f32(pitch), f32(h), f32(-b)};
}

int model_exporter::export_skl(const char* path)
{
    const int bones = msModel_GetBoneCount(m_model);
    if (bones <= 0) {
        log_message("the model has no bones: there is no motion to export");
        return -1;
    }
    const int frames = msModel_GetTotalFrames(m_model);

    auto motion = std::make_unique<xr_skl_motion>();
    motion->name() = "unnamed";
    motion->frame_start() = 0;
    // A negative frame count becomes an empty range, and the sampling loop below then adds no
    // keys.
    motion->frame_end() = frames < 0 ? 0 : frames;
    motion->fps() = 30;
    for (int i = 0; i < bones; ++i) {
        msBone* bone = msModel_GetBoneAt(m_model, i);
        if (bone == nullptr)
            return -1;
        auto bone_motion = std::make_unique<xr_bone_motion>(ms3d_read_name<ms3d_name_size>(msBone_GetName, bone));
        bone_key_sampler sampler;
        sampler.build(bone);
        for (int j = 1; j <= frames; ++j) {
            xr_vector3 p, r;
            sampler.sample(j, p, r);
            // Host frames count from 1 and motion time from 0: frame 1 lands at 0 s, frame 31 at 1
            // s. The divisor has to match the fps set above.
            const f32 t = f32(j - 1) / 30.f;
            bone_motion->envelope(xr_bone_motion::env_position_x).insert_key(t, p.x);
            bone_motion->envelope(xr_bone_motion::env_position_y).insert_key(t, p.y);
            bone_motion->envelope(xr_bone_motion::env_position_z).insert_key(t, p.z);
            bone_motion->envelope(xr_bone_motion::env_rotation_y).insert_key(t, r.y);
            bone_motion->envelope(xr_bone_motion::env_rotation_x).insert_key(t, r.x);
            bone_motion->envelope(xr_bone_motion::env_rotation_z).insert_key(t, r.z);
        }
        motion->bone_motions().push_back(std::move(bone_motion));
    }
    return motion->save_skl(path) ? 0 : -1;
}

}  // namespace brakka
