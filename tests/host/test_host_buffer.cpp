// The host model's bytes in a document: exact both ways, and refused cleanly when damaged.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "checksum.h"
#include "gltf_document.h"
#include "host_buffer.h"
#include "ms_model.h"

using namespace brakka::host;

namespace {

model sample()
{
    model m;
    m.comment = "\xC1\xE0\xE7\xE0";
    m.total_frames = -3;
    m.current_frame = 1 << 30;
    m.materials.push_back({"a", "t\\x.dds", ""});
    m.materials.push_back({"", "", "c"});
    mesh& me = m.meshes.emplace_back();
    me.name = "m";
    me.material = 1;
    vertex v;
    v.position = {std::bit_cast<float>(0x7fc01234u), -0.0f, 1e-45f};
    v.bone = 2;
    v.bones = {-7, 0, 1};
    v.weights = {-1, 200, 3};
    me.vertices.push_back(v);
    me.vertices.push_back(vertex{});
    me.normals.push_back({0, 1, 0});
    triangle& t = me.add_triangle();
    t.vertices = {1, 0, 1};
    t.smoothing_group = -1;
    t.set_corner_normal(2, {std::numeric_limits<float>::infinity(), 0, 0});
    m.meshes.emplace_back().name = "empty";
    bone& b = m.bones.emplace_back();
    b.name = "b";
    b.parent = "b";
    b.position_keys.push_back({std::bit_cast<float>(0xffc00001u), {1, 2, 3}});
    b.rotation_keys.push_back({2.5f, {4, 5, 6}});
    return m;
}

std::string bytes_of(const model& m)
{
    std::string out;
    append_host_buffer(m, out);
    return out;
}

}  // namespace

TEST(host_buffer, read_write_read_is_exact)
{
    const std::string once = bytes_of(sample());
    model back = read_host_buffer(once);
    EXPECT_TRUE(same_bits(back, sample()));
    EXPECT_EQ(bytes_of(back), once);
    EXPECT_TRUE(same_bits(read_host_buffer(bytes_of(model{})), model{}));
    // The header: magic and layout version, little-endian.
    EXPECT_EQ(once.substr(0, 8), std::string("BRKH\x01\0\0\0", 8));
}

TEST(host_buffer, its_checksum_summed_in_parts_is_that_of_its_bytes)
{
    // No meshes; one; more meshes than are summed at a time, of very different sizes, some empty,
    // with a text longer than a piece of the writer.
    model many = sample();
    many.comment += std::string(3u << 20, 'c');
    for (size_t i = 0; i != 11; ++i) {
        mesh& me = many.meshes.emplace_back(many.meshes[0]);
        me.name = std::to_string(i);
        for (size_t t = 0; t != (i % 3 == 0 ? 0 : i * 9000); ++t)
            me.add_triangle().vertices = {uint16_t(t % 2), 0, 1};
    }
    for (const model& m : {model{}, sample(), many}) {
        SCOPED_TRACE(m.meshes.size());
        EXPECT_EQ(host_buffer_crc32(m), crc32(bytes_of(m)));
    }
}

TEST(host_buffer, every_cut_and_trailing_byte_is_refused)
{
    const std::string once = bytes_of(sample());
    for (size_t n = 0; n < once.size(); ++n) {
        std::unique_ptr<char[]> copy(new char[n ? n : 1]);
        std::memcpy(copy.get(), once.data(), n);
        EXPECT_THROW(read_host_buffer(std::string_view(copy.get(), n)), document_error) << n;
    }
    EXPECT_THROW(read_host_buffer(once + '\0'), document_error);
}

TEST(host_buffer, damage_is_refused_with_a_reason)
{
    const std::string once = bytes_of(sample());
    auto with = [&](size_t at, uint32_t value) {
        std::string s = once;
        std::memcpy(s.data() + at, &value, 4);
        return s;
    };
    auto message = [](const std::string& bytes) {
        try {
            read_host_buffer(bytes);
        } catch (const document_error& e) {
            return std::string(e.what());
        }
        return std::string("(accepted)");
    };
    // Offsets: 8 comment length, 12 comment, 16 frames, 20 current, 24 material count.
    EXPECT_NE(message(with(0, 0)).find("not a host model buffer"), std::string::npos);
    EXPECT_NE(message(with(4, 9)).find("version 9 is not supported"), std::string::npos);
    EXPECT_NE(message(with(8, 0xffffffff)).find("cut short"), std::string::npos);
    EXPECT_NE(message(with(24, 0x10000000)).find("materials do not fit"), std::string::npos);
    // The mesh's material index: after the two materials (1 + 7 + 0, 0 + 0 + 1 bytes of text), the
    // mesh count and the mesh's name.
    size_t mesh_at = 28 + (12 + 1 + 7) + (12 + 1) + 4 + (4 + 1);
    EXPECT_NE(message(with(mesh_at, 2)).find("names material 2 of 2"), std::string::npos);
    // A triangle index past the vertices.
    std::string bad = once;
    size_t triangle_at = mesh_at + 4 + 4 + 4 + 2 * 48 + 4 + 12 + 4;
    bad[triangle_at] = 5;
    EXPECT_NE(message(bad).find("names vertex 5 of 2"), std::string::npos);
    // Garbage: refused or read, never a crash; what reads, writes back the same.
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::string s = once;
        s[random() % s.size()] = char(random());
        try {
            EXPECT_EQ(bytes_of(read_host_buffer(s)), s);
        } catch (const document_error&) {
        }
    }
}
