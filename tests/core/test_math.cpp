/*
 * Exercises the vector, matrix and quaternion types with hand-worked values, round trips and
 * comparisons between float and double. Points are row vectors, so a product applies its left
 * factor first and the translation sits in the fourth row; angles are in radians. Matrices are
 * built from angles or quaternions, turned back, and compared within a tolerance, or exactly where
 * the arithmetic allows it. The helpers at the top supply those comparisons, unit quaternions and
 * one table of angles shared by the round trips of both angle conventions. A NaN matrix and nearly
 * singular ones are expected to end the process with an assertion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xr_matrix.h"
#include "xr_quaternion.h"
#include "xr_vector2.h"
#include "xr_vector3.h"

using namespace brakka;

namespace {

// Rounded to a double, so cos(pi / 2) comes out near 6e-17 instead of 0. The ninety-degree and
// half-turn tests therefore feed in values that are almost, but not exactly, degenerate.
constexpr double pi = 3.14159265358979323846;

// The tolerance is absolute and applies to single elements. Both arguments must have the same
// element type, because T is deduced from each.
template <typename T> void expect_matrix_near(const _matrix<T>& a, const _matrix<T>& b, double tolerance)
{
    for (int r = 0; r != 4; ++r) {
        // at() takes indices from 0, while the message counts from 1 to match field names such as
        // _11 and _44.
        for (int c = 0; c != 4; ++c)
            EXPECT_NEAR(a.at(r, c), b.at(r, c), tolerance) << "row " << r + 1 << " column " << c + 1;
    }
}

// q and -q are the same rotation.
void expect_same_rotation(const xr_quaterniond& a, const xr_quaterniond& b, double tolerance)
{
    // A negative dot product means the two lie on opposite sides, so b is negated before
    // comparing. For a = (0, 0, 0, 1) and b = (0, 0, 0, -1) the dot product is -1 and w is
    // compared as 1 against 1. Tests that care about the sign itself must compare the components
    // directly.
    double sign = a.dot(b) < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(a.x, sign * b.x, tolerance);
    EXPECT_NEAR(a.y, sign * b.y, tolerance);
    EXPECT_NEAR(a.z, sign * b.z, tolerance);
    EXPECT_NEAR(a.w, sign * b.w, tolerance);
}

// Builds a unit quaternion from an axis of any length except zero, which would divide by zero.
// Dividing the sine by n normalizes the axis: (0, 0, 1) with pi / 2 gives about (0, 0, 0.7071,
// 0.7071).
xr_quaterniond axis_angle(double x, double y, double z, double angle)
{
    double n = std::sqrt(x * x + y * y + z * z);
    double s = std::sin(angle / 2) / n;
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// One row is read as heading, pitch, bank by some tests and as x, y, z by others. In both readings
// b is the middle angle, the one that must stay inside 90 degrees for the angles to come back
// unchanged.
struct angles {
    double a, b, c;
};

// |pitch| and |y| below 90 degrees, all signs and a few large headings.
const angles round_trip_angles[] = {
    {0, 0, 0},         {0.3, 0, 0},      {0, 0.4, 0},          {0, 0, 0.5},        {0.3, -0.7, 1.1},
    {-2.5, 1.2, -3.0}, {3.1, -1.5, 2.9}, {-1.0, 1.5707, 0.25}, {1.9, -0.01, -2.2}, {-3.14, 0.9, 3.14},
};

}  // namespace

TEST(vector, component_wise_operations)
{
    // Small integers and halves are exact in float, so these results can be compared without a
    // tolerance.
    const xr_vector3 a{1, 2, 3};
    const xr_vector3 b{4, -5, 6};
    EXPECT_EQ(a + b, (xr_vector3{5, -3, 9}));
    EXPECT_EQ(a - b, (xr_vector3{-3, 7, -3}));
    EXPECT_EQ(a * 2.0f, (xr_vector3{2, 4, 6}));
    EXPECT_EQ(2.0f * a, (xr_vector3{2, 4, 6}));
    EXPECT_EQ(-a, (xr_vector3{-1, -2, -3}));
    EXPECT_EQ(dot(a, b), 4.0f - 10.0f + 18.0f);
    xr_vector3 c = a;
    c += b;
    c -= a;
    c *= 0.5f;
    // Traced: a + b = (5, -3, 9), minus a gives (4, -5, 6), and half of that is (2, -2.5, 3).
    EXPECT_EQ(c, (xr_vector3{2, -2.5f, 3}));

    const xr_vector2 u{3, 4};
    EXPECT_EQ((u + xr_vector2{1, 1}), (xr_vector2{4, 5}));
    EXPECT_EQ((u - xr_vector2{1, 1}), (xr_vector2{2, 3}));
    EXPECT_EQ(u * 2.0f, (xr_vector2{6, 8}));
    EXPECT_EQ((dot(u, xr_vector2{2, -1})), 2.0f);
    EXPECT_EQ(length(u), 5.0f);
}

TEST(vector, cross_follows_the_right_hand_rule)
{
    const xr_vector3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    EXPECT_EQ(cross(x, y), z);
    EXPECT_EQ(cross(y, z), x);
    EXPECT_EQ(cross(z, x), y);
    EXPECT_EQ(cross(y, x), -z);
    const xr_vector3 a{1, 2, 3}, b{-2, 0.5f, 4};
    EXPECT_EQ(cross(a, b), (xr_vector3{2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2}));
    // The product is (6.5, -10, 4.5), and 6.5 - 20 + 13.5 is exactly 0, so perpendicularity needs
    // no tolerance here.
    EXPECT_EQ(dot(cross(a, b), a), 0.0f);
}

TEST(vector, length_and_normalize)
{
    // 9 + 16 + 144 = 169, a perfect square, which makes the length exactly 13.
    xr_vector3 v{3, 4, 12};
    EXPECT_EQ(v.length(), 13.0f);
    v.normalize();
    EXPECT_EQ(v, (xr_vector3{3.0f / 13, 4.0f / 13, 12.0f / 13}));
    EXPECT_NEAR(v.length(), 1.0f, 1e-6f);

    // A degenerate face's normal stays zero rather than becoming NaN.
    xr_vector3 zero{0, 0, 0};
    EXPECT_EQ(zero.normalize(), (xr_vector3{0, 0, 0}));
    xr_vector2 zero2{0, 0};
    EXPECT_EQ(zero2.normalize(), (xr_vector2{0, 0}));
    EXPECT_EQ((normalize(xr_vector2{0, -2})), (xr_vector2{0, -1}));
}

TEST(matrix, identity_and_multiply_order)
{
    xr_matrix i;
    i.identity();
    xr_matrix t;
    t.identity().set_translation({1, 2, 3});
    xr_matrix r;
    r.set_euler_xyz(0, 0, float(pi / 2));  // rotates X onto Y

    xr_matrix m;
    m.multiply(i, t);
    EXPECT_EQ(m, t);
    m.multiply(t, i);
    EXPECT_EQ(m, t);

    // p * (a * b) applies a first.
    xr_matrix tr, rt;
    tr.multiply(t, r);
    rt.multiply(r, t);
    const xr_vector3 p{1, 0, 0};
    xr_vector3 p_tr = tr.transform_point(p);  // translate to (2, 2, 3), then rotate
    // The quarter turn sends (x, y) to (-y, x), so (2, 2, 3) ends at (-2, 2, 3). A tolerance is
    // needed because the cosine of float(pi / 2) is not exactly 0.
    EXPECT_NEAR(p_tr.x, -2, 1e-6);
    EXPECT_NEAR(p_tr.y, 2, 1e-6);
    EXPECT_NEAR(p_tr.z, 3, 1e-6);
    xr_vector3 p_rt = rt.transform_point(p);  // rotate to (0, 1, 0), then translate
    EXPECT_NEAR(p_rt.x, 1, 1e-6);
    EXPECT_NEAR(p_rt.y, 3, 1e-6);
    EXPECT_NEAR(p_rt.z, 3, 1e-6);

    // The product may be written over either factor.
    xr_matrix in_place = t;
    // Both aliasing cases are tried, since storing elements while still reading would spoil a left
    // and a right factor in different ways. tr and rt were computed into separate matrices and so
    // serve as the reference.
    in_place.multiply(in_place, r);
    EXPECT_EQ(in_place, tr);
    in_place = t;
    in_place.multiply(r, in_place);
    EXPECT_EQ(in_place, rt);
}

TEST(matrix, heading_pitch_bank_round_trip)
{
    for (const angles& a : round_trip_angles) {
        SCOPED_TRACE(testing::Message() << a.a << " " << a.b << " " << a.c);
        xr_matrixd md;
        md.set_heading_pitch_bank(a.a, a.b, a.c);
        double h, p, b;
        md.get_heading_pitch_bank(h, p, b);
        // The same angles must come back, not merely equivalent ones. That works because the pitch
        // stays inside 90 degrees and the headings and banks stay within plus or minus pi.
        EXPECT_NEAR(h, a.a, 1e-9);
        EXPECT_NEAR(p, a.b, 1e-9);
        EXPECT_NEAR(b, a.c, 1e-9);

        xr_matrix mf;
        mf.set_heading_pitch_bank(float(a.a), float(a.b), float(a.c));
        float hf, pf, bf;
        mf.get_heading_pitch_bank(hf, pf, bf);
        // The wide tolerance is for the row with 1.5707, about 1e-4 short of pi / 2. Its sine
        // differs from 1 by about 5e-9, which float rounds away, so an angle recovered from that
        // sine is off by about 1e-4.
        EXPECT_NEAR(hf, a.a, 2e-3);
        EXPECT_NEAR(pf, a.b, 2e-3);
        EXPECT_NEAR(bf, a.c, 2e-3);
    }
}

TEST(matrix, heading_pitch_bank_single_precision_is_the_double_result_rounded)
{
    // The sines and cosines are taken in double even for the float matrix, so each element is
    // the double element rounded once.
    for (const angles& a : round_trip_angles) {
        // The angles are rounded to float first and then given to both matrices. Passing the
        // original doubles to md would compare two slightly different rotations.
        const float h = float(a.a), p = float(a.b), b = float(a.c);
        xr_matrix mf;
        mf.set_heading_pitch_bank(h, p, b);
        xr_matrixd md;
        md.set_heading_pitch_bank(h, p, b);
        for (int r = 0; r != 4; ++r) {
            for (int c = 0; c != 4; ++c)
                EXPECT_EQ(mf.at(r, c), float(md.at(r, c))) << r << c;
        }
    }
}

TEST(matrix, heading_pitch_bank_layout)
{
    xr_matrixd m;
    m.set_heading_pitch_bank(0.4, 0.0, 0.0);  // heading about Y
    // The sine and cosine of a zero angle are exactly 0 and 1, so elements that depend on one
    // angle can be compared exactly.
    EXPECT_EQ(m._22, 1.0);
    m.set_heading_pitch_bank(0.0, 0.4, 0.0);  // pitch about X
    EXPECT_EQ(m._11, 1.0);
    EXPECT_EQ(m._32, std::sin(0.4));
    m.set_heading_pitch_bank(0.0, 0.0, 0.4);  // bank about Z
    EXPECT_EQ(m._33, 1.0);
    EXPECT_EQ(m._12, -std::sin(0.4));
    // With three nonzero angles the border is checked in the general case. m was never set to
    // identity, so the setter has to write the fourth row and column itself.
    m.set_heading_pitch_bank(1.0, -0.5, 2.0);
    EXPECT_EQ(m._14, 0.0);
    EXPECT_EQ(m._24, 0.0);
    EXPECT_EQ(m._34, 0.0);
    EXPECT_EQ(m._41, 0.0);
    EXPECT_EQ(m._42, 0.0);
    EXPECT_EQ(m._43, 0.0);
    EXPECT_EQ(m._44, 1.0);
}

TEST(matrix, pitch_ninety_folds_bank_into_heading)
{
    const double h0 = 0.3, b0 = 0.5;
    for (double pitch : {pi / 2, -pi / 2}) {
        SCOPED_TRACE(pitch);
        xr_matrixd md;
        md.set_heading_pitch_bank(h0, pitch, b0);
        double h, p, b;
        md.get_heading_pitch_bank(h, p, b);
        // Only the sum or difference of heading and bank can be recovered here, so the bank is
        // fixed at exactly 0 and the heading takes the whole turn: 0.3 + 0.5 = 0.8 looking up, 0.3
        // - 0.5 = -0.2 looking down.
        EXPECT_EQ(b, 0.0);
        // Near 90 degrees the sine is almost flat: a rounding error of 1e-16 in it moves the angle
        // by about 1.5e-8, hence 1e-7 rather than the 1e-9 used elsewhere.
        EXPECT_NEAR(p, pitch, 1e-7);
        // Looking straight up or down, bank and heading turn about the same axis.
        EXPECT_NEAR(h, pitch > 0 ? h0 + b0 : h0 - b0, 1e-9);
        xr_matrixd again;
        again.set_heading_pitch_bank(h, p, b);
        // The angles differ from the ones put in, so what must survive is the rotation they
        // describe.
        expect_matrix_near(again, md, 1e-7);

        xr_matrix mf;
        mf.set_heading_pitch_bank(float(h0), float(pitch), float(b0));
        float hf, pf, bf;
        mf.get_heading_pitch_bank(hf, pf, bf);
        EXPECT_EQ(bf, 0.0f);
        EXPECT_NEAR(pf, pitch, 1e-6);
        EXPECT_NEAR(hf, pitch > 0 ? h0 + b0 : h0 - b0, 1e-6);
    }
}

TEST(matrix, euler_xyz_round_trip)
{
    for (const angles& a : round_trip_angles) {
        SCOPED_TRACE(testing::Message() << a.a << " " << a.b << " " << a.c);
        xr_matrixd md;
        md.set_euler_xyz(a.a, a.b, a.c);
        double x, y, z;
        md.get_euler_xyz(x, y, z);
        EXPECT_NEAR(x, a.a, 1e-9);
        EXPECT_NEAR(y, a.b, 1e-9);
        EXPECT_NEAR(z, a.c, 1e-9);

        xr_matrix mf;
        mf.set_euler_xyz(float(a.a), float(a.b), float(a.c));
        float xf, yf, zf;
        mf.get_euler_xyz(xf, yf, zf);
        EXPECT_NEAR(xf, a.a, 2e-3);
        EXPECT_NEAR(yf, a.b, 2e-3);
        EXPECT_NEAR(zf, a.c, 2e-3);
    }
}

TEST(matrix, euler_xyz_is_the_product_of_the_axis_rotations)
{
    const double x = 0.7, y = -0.4, z = 1.3;
    xr_matrixd rx, ry, rz, rxy, rxyz, m;
    rx.set_euler_xyz(x, 0, 0);
    ry.set_euler_xyz(0, y, 0);
    rz.set_euler_xyz(0, 0, z);
    // The left factor acts first, so this order turns about X, then Y, then Z.
    rxy.multiply(rx, ry);
    rxyz.multiply(rxy, rz);
    m.set_euler_xyz(x, y, z);
    expect_matrix_near(m, rxyz, 1e-15);
    EXPECT_EQ(rx._23, std::sin(x));  // Rx rows (1,0,0), (0,c,s), (0,-s,c)
    EXPECT_EQ(rz._12, std::sin(z));  // Rz rows (c,s,0), (-s,c,0), (0,0,1)
}

TEST(matrix, euler_xyz_at_ninety_degrees_keeps_the_matrix)
{
    xr_matrixd m;
    m.set_euler_xyz(0.3, pi / 2, 0.5);
    double x, y, z;
    m.get_euler_xyz(x, y, z);
    // x and z turn about the same axis here, so x is reported as 0 and z has to carry the
    // remaining 0.5 - 0.3 = 0.2. The rebuilt matrix below would not match with any other split.
    EXPECT_EQ(x, 0.0);
    EXPECT_NEAR(y, pi / 2, 1e-7);
    xr_matrixd again;
    again.set_euler_xyz(x, y, z);
    expect_matrix_near(again, m, 1e-7);
}

TEST(matrix, the_two_conventions_turn_opposite_ways)
{
    const double a = 0.6;
    xr_matrixd hpb, xyz;
    hpb.set_heading_pitch_bank(a, 0, 0);
    xyz.set_euler_xyz(0, a, 0);
    // A heading equals a Y rotation by the negated angle. The layout and product tests above show
    // the same opposite signs for X and Z, so angles cannot pass from one convention to the other
    // without negating them.
    EXPECT_EQ(hpb._13, std::sin(a));
    EXPECT_EQ(hpb._31, -std::sin(a));
    EXPECT_EQ(xyz._13, -std::sin(a));
    EXPECT_EQ(xyz._31, std::sin(a));
}

TEST(matrix, from_quaternion_of_any_length)
{
    xr_matrixd m, identity;
    identity.identity();
    m.from_quaternion({0, 0, 0, 2});
    EXPECT_EQ(m, identity);

    // A half turn about X.
    m.from_quaternion({1, 0, 0, 0});
    xr_matrixd half;
    half.identity();
    half._22 = -1;
    half._33 = -1;
    EXPECT_EQ(m, half);

    const xr_quaterniond q = axis_angle(1, -2, 0.5, 1.2);
    xr_matrixd unit, scaled, rotation;
    unit.from_quaternion(q);
    // The squared length is 12.25 here and has to cancel out; otherwise the products of components
    // would come out 12.25 times too large.
    scaled.from_quaternion({q.x * 3.5, q.y * 3.5, q.z * 3.5, q.w * 3.5});
    expect_matrix_near(scaled, unit, 1e-15);
    // The squared length is only 1e-6. A check for the zero quaternion with too coarse a threshold
    // would return the identity here.
    scaled.from_quaternion({q.x * 1e-3, q.y * 1e-3, q.z * 1e-3, q.w * 1e-3});
    expect_matrix_near(scaled, unit, 1e-15);

    // Quaternions turn the way the game's heading, pitch and bank do (about Y, X and Z).
    m.from_quaternion(axis_angle(0, 1, 0, 0.7));
    rotation.set_heading_pitch_bank(0.7, 0, 0);
    expect_matrix_near(m, rotation, 1e-15);
    m.from_quaternion(axis_angle(1, 0, 0, 0.7));
    rotation.set_heading_pitch_bank(0, 0.7, 0);
    expect_matrix_near(m, rotation, 1e-15);
    m.from_quaternion(axis_angle(0, 0, 1, 0.7));
    rotation.set_heading_pitch_bank(0, 0, 0.7);
    expect_matrix_near(m, rotation, 1e-15);

    // No rotation at all is better than NaNs.
    m.from_quaternion({0, 0, 0, 0});
    EXPECT_EQ(m, identity);
}

TEST(quaternion, from_matrix_round_trip_on_every_branch)
{
    // The trace of a rotation by angle a is 1 + 2 cos a: about 2.76 for 0.5, but -1 for a half
    // turn. There w is close to 0 and cannot be divided by, so the largest of x, y and z has to
    // lead instead.
    const xr_quaterniond cases[] = {
        axis_angle(1, 2, 3, 0.5),      // trace > 0
        axis_angle(1, 0, 0, pi),       // X largest
        axis_angle(0, 1, 0, pi),       // Y largest
        axis_angle(0, 0, 1, pi),       // Z largest
        axis_angle(1, 0.2, 0.1, 2.9),  // X largest, not a pure half turn
        axis_angle(0.1, 1, 0.3, 3.0), axis_angle(-0.2, 0.3, -1, 2.8),
    };
    for (const xr_quaterniond& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        xr_matrixd m;
        m.from_quaternion(q);
        xr_quaterniond back;
        back.from_matrix(m);
        // The matrix is the same for q and -q, so the sign of the original cannot be recovered.
        expect_same_rotation(back, q, 1e-12);

        xr_matrix mf;
        mf.from_quaternion({float(q.x), float(q.y), float(q.z), float(q.w)});
        xr_quaternion backf;
        backf.from_matrix(mf);
        expect_same_rotation({backf.x, backf.y, backf.z, backf.w}, q, 1e-5);
    }
}

TEST(quaternion_DeathTest, from_matrix_checks_its_square_root)
{
    xr_matrixd m;
    m.identity();
    // Comparisons with NaN are false, so the check must be one that NaN fails, such as requiring a
    // value to be at least 0. The suite name ends in DeathTest so that GoogleTest runs it before
    // the ordinary suites.
    m._11 = m._22 = m._33 = std::numeric_limits<double>::quiet_NaN();
    xr_quaterniond q;
    EXPECT_DEATH(q.from_matrix(m), "\\[bug\\] assertion failed at .*xr_matrix.h");
}

TEST(quaternion, slerp_ends)
{
    const xr_quaterniond q0 = axis_angle(0, 0, 1, 0.0);
    const xr_quaterniond q1 = axis_angle(0, 0, 1, pi / 2);
    xr_quaterniond q;
    q.slerp(q0, q1, 0.0);
    expect_same_rotation(q, q0, 1e-14);
    // The comparison above would accept -q0 as well; this pins the sign.
    EXPECT_GT(q.w, 0);
    q.slerp(q0, q1, 1.0);
    // Compared directly, because a result of -q1 would also be wrong here.
    EXPECT_NEAR(q.x, q1.x, 1e-14);
    EXPECT_NEAR(q.y, q1.y, 1e-14);
    EXPECT_NEAR(q.z, q1.z, 1e-14);
    EXPECT_NEAR(q.w, q1.w, 1e-14);
    q.slerp(q0, q1, 0.5);
    expect_same_rotation(q, axis_angle(0, 0, 1, pi / 4), 1e-14);

    // No shortest-arc flip: from q0 to -q1 goes the long way round.
    q.slerp(q0, {-q1.x, -q1.y, -q1.z, -q1.w}, 0.5);
    // -q1 stands for a turn of -3 pi / 2, and half of that is -3 pi / 4. Flipping to the shorter
    // arc would give pi / 4.
    expect_same_rotation(q, axis_angle(0, 0, 1, -3 * pi / 4), 1e-14);

    // The result may be written over an input.
    q = q0;
    q.slerp(q, q1, 0.5);
    expect_same_rotation(q, axis_angle(0, 0, 1, pi / 4), 1e-14);
}

TEST(quaternion, slerp_of_equal_quaternions_is_the_first)
{
    // A unit quaternion whose dot product with itself rounds above 1: acos would give NaN.
    const xr_quaterniond q{0.4319149689796209, -0.8199168099486934, -0.08993472994463075, 0.3648254770224771};
    // Makes sure the constants really round above 1 in this build; otherwise the loop would not
    // reach the case it is meant for.
    ASSERT_GT(q.dot(q), 1.0);
    xr_quaterniond r;
    for (double t : {0.0, 0.3, 1.0}) {
        r.slerp(q, q, t);
        // Exact equality: weights divided by the sine of a zero angle would not give it, so the
        // first input must come back unchanged for every t.
        EXPECT_EQ(r, q);
    }
    const xr_quaterniond p = axis_angle(1, 1, 0, 0.8);
    r.slerp(p, p, 0.5);
    EXPECT_EQ(r, p);
}

TEST(matrix, invert_affine)
{
    xr_matrixd t, inverse, expected;
    t.identity().set_translation({1, 2, 3});
    inverse.invert_affine(t);
    expected.identity().set_translation({-1, -2, -3});
    EXPECT_EQ(inverse, expected);

    xr_matrix tf, inversef, expectedf;
    tf.identity().set_translation({1, 2, 3});
    inversef.invert_affine(tf);
    expectedf.identity().set_translation({-1, -2, -3});
    EXPECT_EQ(inversef, expectedf);

    // A rotation and a translation: the inverse undoes both.
    xr_matrixd m, product, identity;
    // The translation is set last because setting the angles writes zeros into the fourth row.
    m.set_heading_pitch_bank(0.4, -1.1, 2.3).set_translation({5, -7, 0.25});
    inverse.invert_affine(m);
    product.multiply(m, inverse);
    expect_matrix_near(product, identity.identity(), 1e-14);
    EXPECT_EQ(inverse._14, 0.0);
    EXPECT_EQ(inverse._24, 0.0);
    EXPECT_EQ(inverse._34, 0.0);
    EXPECT_EQ(inverse._44, 1.0);

    // A scale is inverted too; the matrix may be inverted in place.
    m.identity();
    // A point maps to (2x + 2, 4y + 4, 0.5z + 1). The inverse scale is (0.5, 0.25, 2), and the
    // translation becomes -(2, 4, 1) times it, or (-1, -1, -2). The scales are powers of two, so
    // the result is exact. Merely transposing the upper 3x3 part would fail here.
    m._11 = 2;
    m._22 = 4;
    m._33 = 0.5;
    m.set_translation({2, 4, 1});
    m.invert_affine(m);
    expected.identity();
    expected._11 = 0.5;
    expected._22 = 0.25;
    expected._33 = 2;
    expected.set_translation({-1, -1, -2});
    EXPECT_EQ(m, expected);
}

TEST(matrix_DeathTest, invert_affine_checks_the_determinant)
{
    xr_matrixd m;
    m.identity();
    m._33 = 1e-8;  // |determinant| below 1e-7
    xr_matrixd inverse;
    EXPECT_DEATH(inverse.invert_affine(m), "\\[bug\\] assertion failed at .*xr_matrix.h");
    xr_matrix mf;
    mf.identity();
    // One zero on the diagonal makes the determinant exactly 0, which checks the float version at
    // the extreme.
    mf._22 = 0;
    xr_matrix inversef;
    EXPECT_DEATH(inversef.invert_affine(mf), "\\[bug\\] assertion failed");
}
