// Envelope evaluation, key insertion and the key forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stderr_capture.h"
#include "xr_envelope.h"
#include "xr_reader.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

// Tests how an envelope turns a time into a value, how keys are inserted, and how the keys are
// stored. Most evaluation tests put keys straight into the key list, which skips the ordering and
// merging that insert_key does, and so can also build broken lists. Inside the key range the shape
// decides the curve; outside it the behaviours before and after the keys do. The storage tests
// write to memory and read back, in the current compact form with quantised parameters and in the
// older form with full floats.
xr_key make_key(f32 time, f32 value, u8 shape)
{
    xr_key k;
    k.time = time;
    k.value = value;
    k.shape = shape;
    return k;
}

// The values run from 0 to 10, so over the default range the result is ten times the time that is
// looked up. This makes wrapped or mirrored times easy to read off the expected values.
xr_envelope linear_pair(u8 pre, u8 post, f32 t0 = 0, f32 t1 = 1)
{
    xr_envelope e;
    e.keys().push_back(make_key(t0, 0, shape_linear));
    e.keys().push_back(make_key(t1, 10, shape_linear));
    e.set_pre_behaviour(pre);
    e.set_post_behaviour(post);
    return e;
}

std::vector<u8> saved(const xr_envelope& e)
{
    xr_memory_writer w;
    e.save(w);
    return w.data();
}

}  // namespace

TEST(envelope, empty_and_single_key)
{
    xr_envelope e;
    EXPECT_EQ(e.evaluate(3.f), 0.f);
    e.keys().push_back(make_key(1, 7, shape_tcb));
    // Outside the keys a reset gives 0 for a longer envelope, but a single key gives its value at
    // every time, before and after it.
    e.set_pre_behaviour(behaviour_reset);
    EXPECT_EQ(e.evaluate(-5.f), 7.f);
    EXPECT_EQ(e.evaluate(1.f), 7.f);
    EXPECT_EQ(e.evaluate(9.f), 7.f);
}

TEST(envelope, linear_pair_under_every_behaviour)
{
    struct row {
        u8 pre, post;
        f32 t, expected;
    };
    // Offset repeat adds the rise of 10 per cycle: at 2.5 the wrapped time 0.5 gives 5, and two
    // cycles add 20. Before the keys the cycle count is negative: at -0.5 it is 5 - 10 = -5.
    // Oscillation at -0.25 wraps to 0.75 in cycle -1, which is odd, so it is mirrored to 0.25 and
    // gives 2.5.
    const row rows[] = {
        {behaviour_constant, behaviour_constant, 0.25f, 2.5f},
        {behaviour_constant, behaviour_constant, 0.f, 0.f},
        {behaviour_constant, behaviour_constant, 1.f, 10.f},
        {behaviour_reset, behaviour_constant, -1.f, 0.f},
        {behaviour_constant, behaviour_constant, -1.f, 0.f},
        {behaviour_constant, behaviour_constant, 2.f, 10.f},
        {behaviour_constant, behaviour_reset, 2.f, 0.f},
        // wrapped time 0.5
        {behaviour_constant, behaviour_repeat, 1.5f, 5.f},
        {behaviour_constant, behaviour_repeat, 1.25f, 2.5f},
        // cycle count 1, odd, mirrored 1 - 0.25
        {behaviour_constant, behaviour_oscillate, 1.5f, 5.f},
        {behaviour_constant, behaviour_oscillate, 1.25f, 7.5f},
        // cycle count 2, even, not mirrored
        {behaviour_constant, behaviour_oscillate, 2.25f, 2.5f},
        // cycle count 1, offset 10
        {behaviour_constant, behaviour_offset_repeat, 1.5f, 15.f},
        {behaviour_constant, behaviour_offset_repeat, 2.5f, 25.f},
        {behaviour_constant, behaviour_linear, 2.f, 20.f},
        // before the first key: wrapped time 0.5, cycle count -1
        {behaviour_repeat, behaviour_constant, -0.5f, 5.f},
        {behaviour_repeat, behaviour_constant, -0.75f, 2.5f},
        {behaviour_oscillate, behaviour_constant, -0.25f, 2.5f},
        {behaviour_offset_repeat, behaviour_constant, -0.5f, -5.f},
        {behaviour_linear, behaviour_constant, -1.f, -10.f},
    };
    for (const row& r : rows) {
        xr_envelope e = linear_pair(r.pre, r.post);
        EXPECT_FLOAT_EQ(e.evaluate(r.t), r.expected) << "pre " << int(r.pre) << " post " << int(r.post) << " t " << r.t;
    }
}

TEST(envelope, unknown_behaviour_extrapolates_the_end_spans)
{
    // 9 stands for none of the behaviours. The time is used as it is, and the line through the
    // nearest span goes on at 10 per unit.
    xr_envelope e = linear_pair(9, 9);
    EXPECT_FLOAT_EQ(e.evaluate(-0.5f), -5.f);
    EXPECT_FLOAT_EQ(e.evaluate(1.5f), 15.f);
}

TEST(envelope, oscillation_mirrors_inside_a_range_that_does_not_start_at_zero)
{
    // Mirroring has to use both ends: 10 + 11 - 10.25 = 10.75. Subtracting from the length alone,
    // which works for a range from 0 to 1, would give a time outside the keys.
    xr_envelope e = linear_pair(behaviour_oscillate, behaviour_oscillate, 10.f, 11.f);
    // after: wrapped 10.25, one cycle, mirrored to 10.75
    EXPECT_FLOAT_EQ(e.evaluate(11.25f), 7.5f);
    // before: wrapped 10.75, cycle count -1, mirrored to 10.25
    EXPECT_FLOAT_EQ(e.evaluate(9.75f), 2.5f);
}

TEST(envelope, stepped_keys_hold_until_the_next_key)
{
    xr_envelope e;
    e.keys().push_back(make_key(0, 1, shape_stepped));
    e.keys().push_back(make_key(1, 5, shape_stepped));
    // The earlier key holds right up to the next one; at exactly time 1 the later key already
    // counts.
    for (f32 t : {0.f, 0.25f, 0.5f, 0.999f})
        EXPECT_EQ(e.evaluate(t), 1.f) << t;
    EXPECT_EQ(e.evaluate(1.f), 5.f);
}

TEST(envelope, tcb_without_neighbours_meets_in_the_middle)
{
    xr_envelope e;
    e.keys().push_back(make_key(0, 2, shape_tcb));
    e.keys().push_back(make_key(1, 6, shape_tcb));
    // With no key on either side the two tangents are equal, their parts cancel at the middle, and
    // the mean of 2 and 6 is left.
    EXPECT_EQ(e.evaluate(0.5f), 4.f);
}

TEST(envelope, tcb_uses_the_neighbour_keys)
{
    // Values on a line: with neighbours the tangents follow the line, so the curve is the line.
    xr_envelope e;
    // Four keys at 0, 3, 6 and 9, so that the span from 1 to 2 has a neighbour on both sides.
    for (int i = 0; i != 4; ++i)
        e.keys().push_back(make_key(f32(i), f32(3 * i), shape_tcb));
    EXPECT_FLOAT_EQ(e.evaluate(1.5f), 4.5f);
    // Hermite keys take their tangents from the parameters.
    xr_envelope h;
    // Both values are 0, so the value terms vanish and the result shows the tangent terms alone.
    h.keys().push_back(make_key(0, 0, shape_hermite));
    h.keys().push_back(make_key(1, 0, shape_hermite));
    h.keys()[0].param[1] = 1;  // outgoing
    h.keys()[1].param[0] = 1;  // incoming
    // h3 + h4 at u = 0.5: 0.125 - 0.125
    EXPECT_FLOAT_EQ(h.evaluate(0.5f), 0.f);
    // h3 at u = 0.25: 0.140625, h4: -0.046875
    EXPECT_FLOAT_EQ(h.evaluate(0.25f), 0.09375f);
}

TEST(envelope, straight_bezier_2d)
{
    xr_envelope e;
    // params 2 and 3 are the time and value offsets of the outgoing handle, params 0 and 1 of the
    // next key those of the incoming one. The control points are (0, 0), (1/3, 10/3), (2/3, 20/3)
    // and (1, 10), evenly spaced on a line, so the curve is that line.
    xr_key k1 = make_key(0, 0, shape_bezier_2d);
    k1.param[2] = 1.f / 3;
    k1.param[3] = 10.f / 3;
    xr_key k2 = make_key(1, 10, shape_bezier_2d);
    k2.param[0] = -1.f / 3;
    k2.param[1] = -10.f / 3;
    e.keys() = {k1, k2};
    EXPECT_FLOAT_EQ(e.evaluate(0.5f), 5.f);
    // The curve parameter for a time is found by a search that stops within a tolerance, so away
    // from the middle the result is only close.
    EXPECT_NEAR(e.evaluate(0.25f), 2.5f, 0.001f);
}

TEST(envelope, bezier_2d_search_ends_when_the_tolerance_cannot_be_met)
{
    // A time curve so steep that neighbouring single-precision parameters jump by far more
    // than the tolerance: the bisection must stop once the interval stops shrinking.
    xr_envelope e;
    xr_key k1 = make_key(0, 0, shape_bezier_2d);
    // The control times become 0, 20000, -19999 and 1, far outside the span of the keys.
    k1.param[2] = 20000.f;
    xr_key k2 = make_key(1, 10, shape_bezier_2d);
    k2.param[0] = -20000.f;
    e.keys() = {k1, k2};
    for (f32 t : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f})
        EXPECT_TRUE(std::isfinite(e.evaluate(t))) << t;

    // Non-finite control points end the search too.
    k2.param[0] = std::numeric_limits<f32>::infinity();
    // The list holds copies, so it has to be assigned again after k2 changes. With infinity the
    // result is not checked; the call only has to return.
    e.keys() = {k1, k2};
    (void)e.evaluate(0.5f);
    k2.param[0] = std::numeric_limits<f32>::quiet_NaN();
    e.keys() = {k1, k2};
    EXPECT_TRUE(std::isfinite(e.evaluate(0.5f)));
}

TEST(envelope, hostile_times_do_not_run_off_the_keys)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // Covers each behaviour value from 0 to 6 on both sides. The results are dropped: what counts
    // is that no time leads outside the key list or into an endless loop. A time of 1e30 means
    // about 1e30 cycles, more than an integer cycle count can hold.
    for (u8 behaviour = 0; behaviour != 7; ++behaviour) {
        xr_envelope e = linear_pair(behaviour, behaviour);
        for (f32 t : {nan, inf, -inf, 3e38f, -3e38f, 1e30f})
            (void)e.evaluate(t);
    }
    // Keys out of order (as a broken file may hold them) and equal times.
    xr_envelope e;
    // The times are 2, 1, 1: the first span runs backwards and the second has length 0, which
    // would be a divisor when the position inside the span is worked out.
    e.keys().push_back(make_key(2, 1, shape_tcb));
    e.keys().push_back(make_key(1, 2, shape_tcb));
    e.keys().push_back(make_key(1, 3, shape_bezier_2d));
    e.set_post_behaviour(behaviour_oscillate);
    for (f32 t : {0.f, 0.5f, 1.f, 1.5f, 2.f, 5.f})
        (void)e.evaluate(t);
}

TEST(envelope, insert_key_collapses_runs_of_equal_values)
{
    xr_envelope e;
    e.insert_key(0, 3);
    e.insert_key(1, 3);
    e.insert_key(2, 3);
    e.insert_key(3, 4);
    // The keys at 1 and 2 repeat the value 3 and are dropped. Inserted keys are stepped, so the
    // key at 0 holds its value until 3 anyway and the curve does not change.
    ASSERT_EQ(e.keys().size(), 2u);
    EXPECT_EQ(e.keys()[0].time, 0.f);
    EXPECT_EQ(e.keys()[0].value, 3.f);
    EXPECT_EQ(e.keys()[0].shape, shape_stepped);
    EXPECT_EQ(e.keys()[1].time, 3.f);
    EXPECT_EQ(e.keys()[1].value, 4.f);
    EXPECT_EQ(e.keys()[1].shape, shape_stepped);
}

TEST(envelope, insert_key_keeps_the_keys_ordered)
{
    xr_envelope e;
    e.insert_key(5, 1);
    e.insert_key(2, 2);  // one key, later: before it
    e.insert_key(1, 3);  // before the first
    e.insert_key(1, 3);  // repeats the first: dropped
    e.insert_key(9, 4);  // after the last
    e.insert_key(3, 5);  // inside
    // The key at 3 already holds the value 5 up to the key at 5, so a key at 4 would add nothing.
    // The equal value of the key in front decides, not an equal time.
    e.insert_key(4, 5);  // inside, right behind an equal stepped key: dropped
    std::vector<f32> times;
    for (const xr_key& k : e.keys())
        times.push_back(k.time);
    EXPECT_EQ(times, (std::vector<f32>{1, 2, 3, 5, 9}));

    xr_envelope one;
    one.insert_key(1, 7);
    one.insert_key(0, 7);  // same value as the stepped key: nothing
    EXPECT_EQ(one.keys().size(), 1u);
}

TEST(envelope, key_quantisation)
{
    // The range from -32 to 32 is spread over 0 to 65535, about 1024 steps per unit. Zero falls at
    // 32767.5 and is cut to 32767, which reads back as roughly -0.0005. A parameter of 0 is
    // therefore not exactly 0 after a save and load.
    EXPECT_EQ(xr_key::quantize(0.f), 32767);
    EXPECT_EQ(xr_key::quantize(1.f), 33791);
    EXPECT_EQ(xr_key::quantize(-32.f), 0);
    EXPECT_EQ(xr_key::quantize(32.f), 65535);
    EXPECT_EQ(xr_key::dequantize(32767), -0.00048828125f);
    EXPECT_EQ(xr_key::dequantize(0), -32.f);
    // Outside the range and NaN clamp instead of overflowing.
    EXPECT_EQ(xr_key::quantize(100.f), 65535);
    EXPECT_EQ(xr_key::quantize(-100.f), 0);
    EXPECT_EQ(xr_key::quantize(std::numeric_limits<f32>::quiet_NaN()), 0);
    // Every stored value comes back as itself, so loading and saving never drifts.
    for (u32 q = 0; q <= 0xffff; ++q)
        ASSERT_EQ(xr_key::quantize(xr_key::dequantize(u16(q))), q) << q;
}

TEST(envelope, current_key_form_sizes)
{
    xr_envelope e;
    e.keys().push_back(make_key(0, 1, shape_stepped));
    // The 4 bytes in front are the two behaviours and a 16-bit key count. A stepped key has value,
    // time and a shape byte, 9 together; the other shapes add seven 16-bit parameters, 14 more.
    EXPECT_EQ(saved(e).size(), 4 + 9u);
    e.keys()[0].shape = shape_tcb;
    EXPECT_EQ(saved(e).size(), 4 + 23u);
    // Tension 0 is written as 32767, the others of the zero key too.
    std::vector<u8> b = saved(e);
    EXPECT_EQ(b[4 + 9] | b[4 + 10] << 8, 32767);
}

TEST(envelope, current_form_round_trip)
{
    xr_envelope e;
    e.set_pre_behaviour(behaviour_oscillate);
    e.set_post_behaviour(behaviour_linear);
    for (int i = 0; i != 6; ++i) {
        xr_key k = make_key(f32(i) * 0.1f, f32(i * i) - 3.7f, u8(i));
        // The parameters are made from stored codes, so they survive quantisation and the keys can
        // be compared exactly. Time and value are stored as full floats and need no such care.
        k.tension = xr_key::dequantize(u16(1000 * i + 7));
        k.continuity = xr_key::dequantize(u16(40000 - i));
        k.bias = xr_key::dequantize(u16(65535 - i));
        for (int p = 0; p != 4; ++p)
            k.param[p] = xr_key::dequantize(u16(12345 * (p + 1) + i));
        // Stepped keys are stored without parameters and read back with zeros, so anything else
        // here would make the comparison fail.
        if (k.shape == shape_stepped)
            k.tension = k.continuity = k.bias = k.param[0] = k.param[1] = k.param[2] = k.param[3] = 0;
        e.keys().push_back(k);
    }
    std::vector<u8> first = saved(e);
    xr_reader r(first.data(), first.size());
    xr_envelope back;
    back.load(r);
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(back.pre_behaviour(), behaviour_oscillate);
    EXPECT_EQ(back.post_behaviour(), behaviour_linear);
    EXPECT_EQ(back.keys(), e.keys());
    EXPECT_EQ(saved(back), first);
}

TEST(envelope, old_form_loads_full_precision)
{
    xr_memory_writer w;
    w.w_u32(0x102);  // low byte: repeat
    w.w_u32(0x203);  // oscillate
    w.w_u32(1);
    // In a key the value comes before the time.
    w.w_float(2.5f);
    w.w_float(0.75f);
    w.w_u32(0x105);  // low byte: 2-D Bezier
    // 40 and -50 lie outside the range of the quantised form, which would clamp them to its ends.
    // Getting them back unchanged shows that this form is read without quantising.
    const f32 rest[7] = {0.1f, 0.2f, 0.3f, 40.f, -50.f, 0.6f, 0.7f};
    for (f32 f : rest)
        w.w_float(f);
    xr_reader r(w.data().data(), w.data().size());
    xr_envelope e;
    e.load_old(r);
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(e.pre_behaviour(), behaviour_repeat);
    EXPECT_EQ(e.post_behaviour(), behaviour_oscillate);
    ASSERT_EQ(e.keys().size(), 1u);
    const xr_key& k = e.keys()[0];
    EXPECT_EQ(k.value, 2.5f);
    EXPECT_EQ(k.time, 0.75f);
    EXPECT_EQ(k.shape, shape_bezier_2d);
    EXPECT_EQ(k.tension, 0.1f);
    EXPECT_EQ(k.continuity, 0.2f);
    EXPECT_EQ(k.bias, 0.3f);
    EXPECT_EQ(k.param[0], 40.f);
    EXPECT_EQ(k.param[1], -50.f);
    EXPECT_EQ(k.param[2], 0.6f);
    EXPECT_EQ(k.param[3], 0.7f);
}

TEST(envelope, key_counts_beyond_the_data_fail)
{
    // 3 stepped keys need 27 bytes; 26 are there.
    xr_memory_writer w;
    w.w_u8(1);
    w.w_u8(1);
    w.w_u16(3);
    for (int i = 0; i != 26; ++i)
        w.w_u8(0);
    xr_reader r(w.data().data(), w.data().size());
    xr_envelope e;
    EXPECT_FALSE(xr_guarded_load([&] {
        e.load(r);
        return true;
    }));

    xr_memory_writer old;
    old.w_u32(1);
    old.w_u32(1);
    // The largest 32-bit count with no key data at all. The load has to fail on the missing bytes.
    old.w_u32(0xffffffffu);
    xr_reader ro(old.data().data(), old.data().size());
    EXPECT_FALSE(xr_guarded_load([&] {
        e.load_old(ro);
        return true;
    }));
}

TEST(envelope, more_keys_than_the_current_form_counts_are_cut_at_65535)
{
    // The old form counts keys in 32 bits; the current form in 16.
    xr_envelope e;
    for (int i = 0; i != 65540; ++i)
        e.keys().push_back(make_key(f32(i), f32(i % 7), shape_stepped));
    // Saving does not fail on too many keys: it writes what the count can express and reports the
    // loss on stderr.
    stderr_capture capture;
    std::vector<u8> b = saved(e);
    EXPECT_NE(capture.text().find("65535 of 65540 keys"), std::string::npos);
    ASSERT_EQ(b.size(), 4 + 65535 * 9u);
    xr_reader r(b.data(), b.size());
    xr_envelope back;
    back.load(r);
    ASSERT_EQ(back.keys().size(), 65535u);
    // The first 65535 keys are kept, so the last one read back is number 65534 and the final five
    // are gone.
    EXPECT_EQ(back.keys().back(), e.keys()[65534]);
}
