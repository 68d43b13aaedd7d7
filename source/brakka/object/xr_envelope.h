// Animation curves evaluated as LightWave 3D envelopes: keys with a shape each, and a
// behaviour before the first and after the last key.
//
// Keys decoded on first use. A loader may leave an envelope's keys to a key source (a file's
// packed keys, say), which gives them the first time anything uses the envelope: its keys,
// evaluation, saving, inserting, copying. Until then the envelope holds no keys of its own, so
// loading many keys costs only what reading their bytes does. The first use is safe from
// several threads at once; other changes are not, as for any container.
#pragma once

#include <atomic>
#include <memory>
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

// Gives the keys of envelopes whose loader left them undecoded; the envelopes share it.
class xr_key_source {
public:
    virtual ~xr_key_source();
    // The keys of the envelope that the loader gave this channel number. Asked at most once per
    // channel, never for two channels at once.
    virtual xr_key_vec decode(u32 channel) = 0;
};

class xr_envelope {
public:
    xr_envelope();
    virtual ~xr_envelope();
    // A copy holds the keys of the original (decoding them first where they are still to come).
    xr_envelope(const xr_envelope& other);
    xr_envelope& operator=(const xr_envelope& other);
    // A move takes the keys or their source; the moved-from envelope is left without keys.
    xr_envelope(xr_envelope&& other) noexcept;
    xr_envelope& operator=(xr_envelope&& other) noexcept;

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
    // Replaces the keys by those that source gives for channel when the envelope is first used.
    void set_key_source(std::shared_ptr<xr_key_source> source, u32 channel);

    // Smallest number of bytes an envelope takes in either form.
    static constexpr size_t current_min_size = 4;
    static constexpr size_t old_min_size = 12;

    const xr_key_vec& keys() const
    {
        if (m_keys_pending.load(std::memory_order_acquire))
            take_keys();
        return m_keys;
    }
    xr_key_vec& keys()
    {
        if (m_keys_pending.load(std::memory_order_acquire))
            take_keys();
        return m_keys;
    }
    u8 pre_behaviour() const { return m_pre_behaviour; }
    u8 post_behaviour() const { return m_post_behaviour; }
    void set_pre_behaviour(u8 b) { m_pre_behaviour = b; }
    void set_post_behaviour(u8 b) { m_post_behaviour = b; }

protected:
    // Decodes the keys from their source, once.
    void take_keys() const;
    void drop_pending_keys();

    // Filled by take_keys while the keys are pending; use keys() to reach them.
    mutable xr_key_vec m_keys;
    mutable std::shared_ptr<xr_key_source> m_key_source;
    mutable std::atomic<bool> m_keys_pending = false;
    u32 m_key_channel = 0;
    u8 m_pre_behaviour = behaviour_constant;
    u8 m_post_behaviour = behaviour_constant;
};

}  // namespace brakka
