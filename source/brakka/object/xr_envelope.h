// Animation curves evaluated as LightWave 3D envelopes: keys with a shape each, and a
// behaviour before the first and after the last key.
#pragma once

#include <vector>

#include "xr_types.h"

namespace brakka {

class xr_reader;
class xr_writer;

enum xr_key_shape : u8 {
    shape_tcb = 0,
    shape_hermite = 1,
    shape_bezier = 2,
    shape_linear = 3,
    shape_stepped = 4,
    shape_bezier_2d = 5,
};

enum xr_envelope_behaviour : u8 {
    behaviour_reset = 0,
    behaviour_constant = 1,
    behaviour_repeat = 2,
    behaviour_oscillate = 3,
    behaviour_offset_repeat = 4,
    behaviour_linear = 5,
};

struct xr_key {
    f32 value = 0;
    f32 time = 0;  // seconds
    u8 shape = shape_tcb;
    f32 tension = 0;
    f32 continuity = 0;
    f32 bias = 0;
    f32 param[4] = {0, 0, 0, 0};

    // Bytes of the current form: 9 for a stepped key, 23 otherwise.
    static constexpr size_t current_size_stepped = 9;
    static constexpr size_t current_size = 23;
    // Bytes of the old form.
    static constexpr size_t old_size = 40;

    // Current form: value, time, shape, then seven quantised u16 unless the key is stepped
    // (a stepped key then has tension, continuity, bias and parameters 0).
    void load(xr_reader& r);
    // Old form: value, time, u32 shape (low byte), seven f32.
    void load_old(xr_reader& r);
    void save(xr_writer& w) const;

    // q * 0.0009765774 - 32 in single precision.
    static f32 dequantize(u16 q);
    // Integer part of (x + 32) * 65535 * 0.015625 in single precision, raised by one where the
    // next step already decodes to no more than x, so that dequantize then quantize gives back
    // every stored value. Values outside [-32, 32] (and NaN) are clamped into the u16 range.
    static u16 quantize(f32 x);

    bool operator==(const xr_key&) const = default;
};

using xr_key_vec = std::vector<xr_key>;

class xr_envelope {
public:
    xr_envelope();
    virtual ~xr_envelope();

    // The value at time t (seconds).
    f32 evaluate(f32 t) const;
    // Adds a stepped key; a key that would repeat the value of the stepped key it follows
    // (or precedes, at the front) is not added.
    void insert_key(f32 time, f32 value);

    // Current form: u8 pre, u8 post, u16 count, keys. Replaces the keys.
    void load(xr_reader& r);
    // Old form: u32 pre, u32 post (low bytes), u32 count, old keys. Replaces the keys.
    void load_old(xr_reader& r);
    void save(xr_writer& w) const;

    // Smallest number of bytes an envelope takes in either form.
    static constexpr size_t current_min_size = 4;
    static constexpr size_t old_min_size = 12;

    const xr_key_vec& keys() const { return m_keys; }
    xr_key_vec& keys() { return m_keys; }
    u8 pre_behaviour() const { return m_pre_behaviour; }
    u8 post_behaviour() const { return m_post_behaviour; }
    void set_pre_behaviour(u8 b) { m_pre_behaviour = b; }
    void set_post_behaviour(u8 b) { m_post_behaviour = b; }

protected:
    xr_key_vec m_keys;
    u8 m_pre_behaviour = behaviour_constant;
    u8 m_post_behaviour = behaviour_constant;
};

}  // namespace brakka
