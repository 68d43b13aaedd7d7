#include "xr_envelope.h"

#include <cmath>
#include <mutex>

#include "xr_log.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {

// The f32 nearest to 64 / 65535: one step of the quantised key parameters.
static constexpr f32 key_quant_step = 0.0009765774f;

f32 xr_key::dequantize(u16 q)
{
    return f32(q) * key_quant_step - 32.f;
}

u16 xr_key::quantize(f32 x)
{
    f32 q = (x + 32.f) * 65535.f * 0.015625f;
    // Converting an out-of-range float to an integer is undefined, so clamp first.
    if (!(q > 0.f))
        return 0;
    if (q >= 65535.f)
        return 65535;
    u16 stored = u16(q);
    // Rounding can leave the product just below the step whose decoded value x already is;
    // truncating it would lower a loaded key by one step on every save.
    if (stored < 65535 && dequantize(u16(stored + 1)) <= x)
        ++stored;
    return stored;
}

void xr_key::load(xr_reader& r)
{
    value = r.r_float();
    time = r.r_float();
    shape = r.r_u8();
    if (shape == shape_stepped) {
        tension = continuity = bias = 0;
        param[0] = param[1] = param[2] = param[3] = 0;
        return;
    }
    tension = dequantize(r.r_u16());
    continuity = dequantize(r.r_u16());
    bias = dequantize(r.r_u16());
    for (f32& p : param)
        p = dequantize(r.r_u16());
}

void xr_key::load_old(xr_reader& r)
{
    value = r.r_float();
    time = r.r_float();
    shape = u8(r.r_u32());
    tension = r.r_float();
    continuity = r.r_float();
    bias = r.r_float();
    for (f32& p : param)
        p = r.r_float();
}

void xr_key::save(xr_writer& w) const
{
    w.w_float(value);
    w.w_float(time);
    w.w_u8(shape);
    if (shape == shape_stepped)
        return;
    w.w_u16(quantize(tension));
    w.w_u16(quantize(continuity));
    w.w_u16(quantize(bias));
    for (f32 p : param)
        w.w_u16(quantize(p));
}

xr_key_source::~xr_key_source() = default;

xr_envelope::xr_envelope() = default;
xr_envelope::~xr_envelope() = default;

xr_envelope::xr_envelope(const xr_envelope& other)
    : m_keys(other.keys()), m_pre_behaviour(other.m_pre_behaviour), m_post_behaviour(other.m_post_behaviour)
{
}

xr_envelope& xr_envelope::operator=(const xr_envelope& other)
{
    if (this != &other) {
        m_keys = other.keys();
        m_key_source.reset();
        m_keys_pending.store(false, std::memory_order_release);
        m_pre_behaviour = other.m_pre_behaviour;
        m_post_behaviour = other.m_post_behaviour;
    }
    return *this;
}

xr_envelope::xr_envelope(xr_envelope&& other) noexcept
    : m_keys(std::move(other.m_keys)), m_key_source(std::move(other.m_key_source)),
      m_keys_pending(other.m_keys_pending.load(std::memory_order_acquire)), m_key_channel(other.m_key_channel),
      m_pre_behaviour(other.m_pre_behaviour), m_post_behaviour(other.m_post_behaviour)
{
    other.m_keys.clear();
    other.m_keys_pending.store(false, std::memory_order_release);
}

xr_envelope& xr_envelope::operator=(xr_envelope&& other) noexcept
{
    if (this != &other) {
        m_keys = std::move(other.m_keys);
        m_key_source = std::move(other.m_key_source);
        m_keys_pending.store(other.m_keys_pending.load(std::memory_order_acquire), std::memory_order_release);
        m_key_channel = other.m_key_channel;
        m_pre_behaviour = other.m_pre_behaviour;
        m_post_behaviour = other.m_post_behaviour;
        other.m_keys.clear();
        other.m_keys_pending.store(false, std::memory_order_release);
    }
    return *this;
}

namespace {

// One lock for every first use: sources then never decode two channels at once, and a first
// use is rare next to the uses that follow it.
std::mutex g_key_source_mutex;

}  // namespace

void xr_envelope::take_keys() const
{
    std::lock_guard<std::mutex> lock(g_key_source_mutex);
    if (!m_keys_pending.load(std::memory_order_relaxed))
        return;
    m_keys = m_key_source->decode(m_key_channel);
    m_key_source.reset();
    m_keys_pending.store(false, std::memory_order_release);
}

void xr_envelope::set_key_source(std::shared_ptr<xr_key_source> source, u32 channel)
{
    m_keys = xr_key_vec();
    m_key_source = std::move(source);
    m_key_channel = channel;
    m_keys_pending.store(m_key_source != nullptr, std::memory_order_release);
}

// Drops keys still to come from a source: a load replaces them.
void xr_envelope::drop_pending_keys()
{
    m_key_source.reset();
    m_keys_pending.store(false, std::memory_order_release);
}

void xr_envelope::load(xr_reader& r)
{
    m_pre_behaviour = r.r_u8();
    m_post_behaviour = r.r_u8();
    size_t count = r.r_u16();
    // Stepped keys are the smallest; the count must fit in what is left.
    check(count <= r.remaining() / xr_key::current_size_stepped, "a count of %zu keys runs past the chunk", count);
    drop_pending_keys();
    m_keys.clear();
    m_keys.resize(count);
    for (xr_key& key : m_keys)
        key.load(r);
}

void xr_envelope::load_old(xr_reader& r)
{
    m_pre_behaviour = u8(r.r_u32());
    m_post_behaviour = u8(r.r_u32());
    size_t count = r.r_u32();
    check(count <= r.remaining() / xr_key::old_size, "a count of %zu keys runs past the chunk", count);
    drop_pending_keys();
    m_keys.clear();
    m_keys.resize(count);
    for (xr_key& key : m_keys)
        key.load_old(r);
}

void xr_envelope::save(xr_writer& w) const
{
    const xr_key_vec& keys = this->keys();
    // The current form counts keys in 16 bits; an old-form envelope can hold more.
    size_t count = keys.size();
    if (count > 0xffff) {
        log_message("xr_envelope: only the first 65535 of %zu keys saved", count);
        count = 0xffff;
    }
    w.w_u8(m_pre_behaviour);
    w.w_u8(m_post_behaviour);
    w.w_u16(u16(count));
    for (size_t i = 0; i != count; ++i)
        keys[i].save(w);
}

namespace {

// Outgoing tangent of k0 towards k1; p is the key before k0 or null.
f32 outgoing(const xr_key& k0, const xr_key& k1, const xr_key* p)
{
    f32 out;
    switch (k0.shape) {
    case shape_tcb: {
        f32 a = (1.f - k0.tension) * (1.f + k0.continuity) * (1.f + k0.bias);
        f32 b = (1.f - k0.tension) * (1.f - k0.continuity) * (1.f - k0.bias);
        f32 d = k1.value - k0.value;
        if (p) {
            f32 t = (k1.time - k0.time) / (k1.time - p->time);
            out = t * (a * (k0.value - p->value) + b * d);
        } else {
            out = b * d;
        }
        break;
    }
    case shape_hermite:
    case shape_bezier:
        out = k0.param[1];
        if (p)
            out *= (k1.time - k0.time) / (k1.time - p->time);
        break;
    case shape_linear: {
        f32 d = k1.value - k0.value;
        if (p) {
            f32 t = (k1.time - k0.time) / (k1.time - p->time);
            out = t * (k0.value - p->value + d);
        } else {
            out = d;
        }
        break;
    }
    case shape_bezier_2d:
        out = k0.param[3] * (k1.time - k0.time);
        if (std::fabs(k0.param[2]) > 1e-5f)
            out /= k0.param[2];
        else
            out *= 1e5f;
        break;
    default:
        out = 0;
        break;
    }
    return out;
}

// Incoming tangent of k1 from k0; n is the key after k1 or null.
f32 incoming(const xr_key& k0, const xr_key& k1, const xr_key* n)
{
    f32 in;
    switch (k1.shape) {
    case shape_tcb: {
        f32 a = (1.f - k1.tension) * (1.f - k1.continuity) * (1.f + k1.bias);
        f32 b = (1.f - k1.tension) * (1.f + k1.continuity) * (1.f - k1.bias);
        f32 d = k1.value - k0.value;
        if (n) {
            f32 t = (k1.time - k0.time) / (n->time - k0.time);
            in = t * (b * (n->value - k1.value) + a * d);
        } else {
            in = a * d;
        }
        break;
    }
    case shape_hermite:
    case shape_bezier:
        in = k1.param[0];
        if (n)
            in *= (k1.time - k0.time) / (n->time - k0.time);
        break;
    case shape_linear: {
        f32 d = k1.value - k0.value;
        if (n) {
            f32 t = (k1.time - k0.time) / (n->time - k0.time);
            in = t * (n->value - k1.value + d);
        } else {
            in = d;
        }
        break;
    }
    case shape_bezier_2d:
        in = k1.param[1] * (k1.time - k0.time);
        if (std::fabs(k1.param[0]) > 1e-5f)
            in /= k1.param[0];
        else
            in *= 1e5f;
        break;
    default:
        in = 0;
        break;
    }
    return in;
}

f32 bezier(f32 x0, f32 x1, f32 x2, f32 x3, f32 s)
{
    f32 a = 3.f * (x1 - x0);
    f32 b = 3.f * (x2 - x1) - a;
    f32 c = x3 - x0 - a - b;
    f32 s2 = s * s;
    f32 s3 = s2 * s;
    return c * s3 + b * s2 + a * s + x0;
}

// Curve parameter at which the time curve reaches t, by bisection. Stops at the tolerance or
// once the interval no longer shrinks in single precision (steep or degenerate curves never
// meet the tolerance).
f32 bezier_time(f32 x0, f32 x1, f32 x2, f32 x3, f32 t)
{
    f32 s0 = 0.f, s1 = 1.f, s = 0.5f;
    for (;;) {
        f32 v = bezier(x0, x1, x2, x3, s);
        if (!(std::fabs(t - v) > 0.0001f))
            return s;
        if (v > t)
            s1 = s;
        else
            s0 = s;
        f32 next = s0 + (s1 - s0) * 0.5f;
        if (next == s)
            return s;
        s = next;
    }
}

f32 bezier_2d(const xr_key& k1, const xr_key& k2, f32 t)
{
    f32 x1 = k1.shape == shape_bezier_2d ? k1.time + k1.param[2] : k1.time + (k2.time - k1.time) / 3.f;
    f32 s = bezier_time(k1.time, x1, k2.time + k2.param[0], k2.time, t);
    f32 y1 = k1.shape == shape_bezier_2d ? k1.value + k1.param[3] : k1.value + k1.param[1] / 3.f;
    return bezier(k1.value, y1, k2.value + k2.param[1], k2.value, s);
}

// Cycle count of a wrap, as an integer that a float-to-int conversion can always hold.
int cycle_count(f64 x)
{
    if (!(x > -2147483647.0))
        return x != x ? 0 : -2147483647;
    if (x > 2147483647.0)
        return 2147483647;
    return int(x);
}

// Wraps t onto [lo, lo + r) and reports the number of cycles it was moved by.
f32 wrap(f32 t, f32 lo, f32 hi, int& cycles)
{
    f32 r = hi - lo;
    if (r == 0.f) {
        cycles = 0;
        return lo;
    }
    f32 wrapped = t - r * f32(std::floor(f64((t - lo) / r)));
    cycles = -cycle_count(f64((wrapped - t) / r) + (wrapped > t ? 0.5 : -0.5));
    return wrapped;
}

}  // namespace

f32 xr_envelope::evaluate(f32 t) const
{
    const xr_key_vec& keys = this->keys();
    if (keys.empty())
        return 0;
    if (keys.size() == 1)
        return keys.front().value;

    const xr_key& first = keys.front();
    const xr_key& last = keys.back();
    f32 offset = 0;
    int cycles;

    if (t < first.time || t > last.time) {
        // Outside the keys the behaviour of that side holds; the sides differ only in their
        // end key and, for the linear one, in the tangent that goes on from it.
        const bool before = t < first.time;
        switch (before ? m_pre_behaviour : m_post_behaviour) {
        case behaviour_reset:
            return 0;
        case behaviour_constant:
            return before ? first.value : last.value;
        case behaviour_repeat:
            t = wrap(t, first.time, last.time, cycles);
            break;
        case behaviour_oscillate:
            t = wrap(t, first.time, last.time, cycles);
            // Mirrored inside the key range, so ranges that start after 0 swing back too.
            if (cycles % 2)
                t = first.time + last.time - t;
            break;
        case behaviour_offset_repeat:
            t = wrap(t, first.time, last.time, cycles);
            offset = f32(cycles) * (last.value - first.value);
            break;
        case behaviour_linear:
            if (before) {
                const xr_key& second = keys[1];
                f32 out = outgoing(first, second, nullptr) / (second.time - first.time);
                return out * (t - first.time) + first.value;
            } else {
                const xr_key& previous = keys[keys.size() - 2];
                f32 in = incoming(previous, last, nullptr) / (last.time - previous.time);
                return in * (t - last.time) + last.value;
            }
        default:
            break;
        }
    }

    // The span: the first key from index 1 on that is not before t. A time past the last key
    // (an unknown behaviour, rounding in the wrap, keys out of order in a file) extrapolates
    // the last span instead of running off the list.
    size_t i2 = 1;
    while (i2 + 1 < keys.size() && keys[i2].time < t)
        ++i2;
    const xr_key& k1 = keys[i2 - 1];
    const xr_key& k2 = keys[i2];

    if (t == k1.time)
        return k1.value + offset;
    if (t == k2.time)
        return k2.value + offset;

    f32 u = (t - k1.time) / (k2.time - k1.time);
    switch (k2.shape) {
    case shape_tcb:
    case shape_hermite:
    case shape_bezier: {
        f32 out = outgoing(k1, k2, i2 >= 2 ? &keys[i2 - 2] : nullptr);
        f32 in = incoming(k1, k2, i2 + 1 < keys.size() ? &keys[i2 + 1] : nullptr);
        f32 u2 = u * u;
        f32 u3 = u2 * u;
        f32 h2 = 3.f * u2 - 2.f * u3;
        f32 h1 = 1.f - h2;
        f32 h4 = u3 - u2;
        f32 h3 = u3 - 2.f * u2 + u;
        return h1 * k1.value + h2 * k2.value + h3 * out + h4 * in + offset;
    }
    case shape_linear:
        return k1.value + (k2.value - k1.value) * u + offset;
    case shape_stepped:
        return k1.value + offset;
    case shape_bezier_2d:
        return bezier_2d(k1, k2, t) + offset;
    default:
        return offset;
    }
}

void xr_envelope::insert_key(f32 time, f32 value)
{
    xr_key key;
    key.time = time;
    key.value = value;
    key.shape = shape_stepped;

    auto repeats = [value](const xr_key& k) { return k.shape == shape_stepped && k.value == value; };
    keys();  // keys still to come from a source first

    if (m_keys.empty()) {
        m_keys.push_back(key);
        return;
    }
    if (m_keys.size() == 1) {
        const xr_key& k = m_keys.front();
        if (repeats(k))
            return;
        if (k.time > time)
            m_keys.insert(m_keys.begin(), key);
        else
            m_keys.push_back(key);
        return;
    }
    if (time < m_keys.front().time) {
        if (!repeats(m_keys.front()))
            m_keys.insert(m_keys.begin(), key);
        return;
    }
    if (time > m_keys.back().time) {
        if (!repeats(m_keys.back()))
            m_keys.push_back(key);
        return;
    }
    // Inside the key range: a stepped key holds its value up to the next key, so a new key
    // where such a key already gives the same value changes nothing.
    size_t i = 0;
    while (i + 1 < m_keys.size() && m_keys[i].time < time)
        ++i;
    const xr_key& holding = (m_keys[i].time == time || i == 0) ? m_keys[i] : m_keys[i - 1];
    if (repeats(holding))
        return;
    m_keys.insert(m_keys.begin() + std::ptrdiff_t(i), key);
}

}  // namespace brakka
