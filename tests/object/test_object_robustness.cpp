// Broken files: every cut and every garbled byte of valid files either loads or fails the load
// cleanly; what loads saves and reloads to the same bytes. Each variant is loaded from a buffer
// of its exact size, so the sanitizer build sees any read past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "chunk_builder.h"
#include "chunk_tree.h"
#include "object_fixtures.h"
#include "stderr_capture.h"
#include "xr_object.h"
#include "xr_reader.h"
#include "xr_writer.h"

namespace brakka {
namespace {

enum class file_kind { object, bone_list, motion_list };

bool load(xr_object& object, file_kind kind, const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    xr_reader r(copy.get(), size);
    switch (kind) {
    case file_kind::object:
        return object.load_object_file(r);
    case file_kind::bone_list:
        return object.load_bones_file(r);
    case file_kind::motion_list:
        return object.load_motions_file(r);
    }
    return false;
}

std::vector<uint8_t> save(const xr_object& object, file_kind kind)
{
    switch (kind) {
    case file_kind::object:
        return object_file_bytes(object);
    case file_kind::bone_list:
        return bone_list_bytes(object);
    case file_kind::motion_list:
        return motion_list_bytes(object);
    }
    return {};
}

struct outcome {
    size_t loaded = 0;
    size_t failed = 0;
};

// Loads one variant and checks what the loader promises.
void try_variant(file_kind kind, const std::vector<uint8_t>& bytes, outcome& result, const char* what, size_t where)
{
    xr_object object;
    if (!load(object, kind, bytes.data(), bytes.size())) {
        ++result.failed;
        EXPECT_TRUE(object.surfaces().empty() && object.meshes().empty() && object.bones().empty() &&
                    object.motions().empty() && object.partitions().empty())
            << what << " " << where;
        return;
    }
    ++result.loaded;
    const std::vector<uint8_t> first = save(object, kind);
    xr_object again;
    ASSERT_TRUE(load(again, kind, first.data(), first.size())) << what << " " << where;
    ASSERT_EQ(save(again, kind), first) << what << " " << where;
}

chunk_container_rule object_containers()
{
    return [](const std::vector<uint32_t>& path) {
        if (path.size() == 1)
            return path[0] == object_chunk_main;
        if (path.size() == 2)
            return path[1] == object_chunk_meshes || path[1] == object_chunk_bones;
        return path.size() == 3;  // one mesh or one bone
    };
}

chunk_container_rule bone_list_containers()
{
    return [](const std::vector<uint32_t>& path) { return path.size() == 1 && path[0] != object_chunk_partitions; };
}

// Cuts the payload of every chunk at every length, keeping the sizes of the chunks around it
// consistent, so that each reader meets its data cut short rather than broken framing.
outcome cut_every_chunk(file_kind kind, const std::vector<uint8_t>& file, const chunk_container_rule& rule)
{
    outcome result;
    each_chunk_cut(file, rule, [&](const std::vector<uint8_t>& variant, size_t length) {
        try_variant(kind, variant, result, "cut chunk", length);
    });
    return result;
}

outcome cut_file(file_kind kind, const std::vector<uint8_t>& file)
{
    outcome result;
    for (size_t length = 0; length < file.size(); ++length)
        try_variant(kind, std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(length)), result, "cut file",
                    length);
    return result;
}

outcome garble_every_byte(file_kind kind, const std::vector<uint8_t>& file)
{
    outcome result;
    std::vector<uint8_t> variant = file;
    for (size_t i = 0; i != file.size(); ++i) {
        const uint8_t original = file[i];
        for (uint8_t value : {uint8_t(original ^ 0xff), uint8_t(original + 1), uint8_t(0x80), uint8_t(0)}) {
            if (value == original)
                continue;
            variant[i] = value;
            try_variant(kind, variant, result, "garbled byte", i);
        }
        variant[i] = original;
    }
    return result;
}

struct sample {
    const char* name;
    file_kind kind;
    std::vector<uint8_t> bytes;
    chunk_container_rule containers;
};

std::vector<sample> samples()
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    std::vector<sample> all = {
        {"rich object", file_kind::object, object_file_bytes(*rich), object_containers()},
        {"old forms object", file_kind::object, old_forms_object_file(), object_containers()},
        {"bone list", file_kind::bone_list, bone_list_bytes(*rich), bone_list_containers()},
        {"motion list", file_kind::motion_list, motion_list_bytes(*rich), nullptr},
    };
    // Static, so that the names outlive the list.
    static const std::vector<named_file> editors = editor_forms_object_files();
    for (const named_file& f : editors)
        all.push_back({f.name.c_str(), file_kind::object, f.bytes, object_containers()});
    return all;
}

TEST(object_robustness, meshes_referring_past_themselves_under_every_cut_and_garbled_byte)
{
    stderr_capture quiet;
    std::vector<named_file> files = mesh_reference_object_files();
    ASSERT_GT(files.size(), 1u);
    for (size_t i = 0; i != files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        outcome whole;
        try_variant(file_kind::object, files[i].bytes, whole, "whole", 0);
        // The first holds sound references; every other one fails as it is.
        EXPECT_EQ(whole.loaded, i == 0 ? 1u : 0u);
        outcome garbled = garble_every_byte(file_kind::object, files[i].bytes);
        EXPECT_GT(garbled.failed, 0u);
        outcome cut = cut_every_chunk(file_kind::object, files[i].bytes, object_containers());
        EXPECT_GT(cut.failed, cut.loaded);
    }
}

TEST(object_robustness, samples_load)
{
    for (const sample& s : samples()) {
        outcome result;
        try_variant(s.kind, s.bytes, result, s.name, 0);
        EXPECT_EQ(result.loaded, 1u) << s.name;
    }
}

TEST(object_robustness, every_cut_of_the_file)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        outcome result = cut_file(s.kind, s.bytes);
        // A cut file has lost its end: no cut of these files is whole.
        EXPECT_EQ(result.loaded, 0u) << s.name;
        EXPECT_EQ(result.failed, s.bytes.size()) << s.name;
    }
}

TEST(object_robustness, every_cut_of_every_chunk)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        if (!s.containers)
            continue;
        outcome result = cut_every_chunk(s.kind, s.bytes, s.containers);
        // Optional chunks may be cut away whole, but most cuts break a record.
        EXPECT_GT(result.failed, result.loaded) << s.name;
    }
}

TEST(object_robustness, every_garbled_byte)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        outcome result = garble_every_byte(s.kind, s.bytes);
        EXPECT_GT(result.loaded + result.failed, s.bytes.size()) << s.name;
        EXPECT_GT(result.failed, 0u) << s.name;
        EXPECT_GT(result.loaded, 0u) << s.name;
    }
}

}  // namespace
}  // namespace brakka
