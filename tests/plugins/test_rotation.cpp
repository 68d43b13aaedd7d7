// The bone rule between engine bind poses and host bone angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ms3d_rotation.h"
#include "xr_matrix.h"

using namespace brakka;

namespace {

void expect_near(const xr_vector3& got, const xr_vector3& want, float tolerance)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

}  // namespace

TEST(bone_rule, single_axis_rotations_both_ways)
{
    // The host turns pitch and heading the other way; bank keeps its sign.
    for (float a : {0.3f, -0.3f, 1.2f, -1.5f, 0.0001f}) {
        SCOPED_TRACE(a);
        const struct {
            xr_vector3 engine, host;
        } rows[] = {
            {{a, 0, 0}, {-a, 0, 0}},
            {{0, a, 0}, {0, -a, 0}},
            {{0, 0, a}, {0, 0, a}},
        };
        for (const auto& r : rows) {
            expect_near(host_rotation_from_engine(r.engine), r.host, 2e-7f);
            expect_near(engine_rotation_from_host(r.host), r.engine, 2e-7f);
        }
    }
}

TEST(bone_rule, rest_pose_without_rotation)
{
    bone_pose h = host_pose_from_engine({0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(h.rotation, (xr_vector3{0, 0, 0}));
    EXPECT_EQ(h.position, (xr_vector3{1, 2, -3}));
    bone_pose e = engine_pose_from_host({0, 0, 0}, {1, 2, -3});
    EXPECT_EQ(e.rotation, (xr_vector3{0, 0, 0}));
    EXPECT_EQ(e.position, (xr_vector3{1, 2, 3}));
}

TEST(bone_rule, the_two_directions_are_inverse_within_ninety_degrees_of_pitch)
{
    const xr_vector3 rotations[] = {
        {0.1f, 0.2f, 0.3f},           {-1.2f, 2.5f, -0.7f},  {1.5f, -3.0f, 3.1f},
        {0.0f, 3.14159f, 1.5707964f}, {-0.5f, -0.25f, 2.9f},
    };
    for (const xr_vector3& r : rotations) {
        SCOPED_TRACE(testing::Message() << r.x << ' ' << r.y << ' ' << r.z);
        xr_vector3 back = engine_rotation_from_host(host_rotation_from_engine(r));
        expect_near(back, r, 1e-5f);
        // The rotation itself is what must survive: compare the matrices too, which stays
        // meaningful where angles wrap.
        xr_matrixd a, b;
        a.set_heading_pitch_bank(r.y, r.x, -r.z);
        b.set_heading_pitch_bank(back.y, back.x, -back.z);
        f64 ea[16], eb[16];
        std::memcpy(ea, &a, sizeof(ea));
        std::memcpy(eb, &b, sizeof(eb));
        for (int i = 0; i != 16; ++i)
            EXPECT_NEAR(ea[i], eb[i], 1e-6);
    }
}

TEST(bone_rule, computed_in_double_and_rounded_once)
{
    // A heading alone comes back bit for bit: the double path loses nothing a float keeps.
    for (float a : {0.1f, 0.7853982f, 1.0471976f, -1.4f}) {
        EXPECT_EQ(host_rotation_from_engine({0, a, 0}).y, -a);
        EXPECT_EQ(engine_rotation_from_host({0, -a, 0}).y, a);
    }
}
