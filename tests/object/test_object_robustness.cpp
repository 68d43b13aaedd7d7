// Broken files: every cut and every garbled byte of valid files either loads or fails the load
// cleanly; what loads saves and reloads to the same bytes. Each variant is loaded from a buffer
// of its exact size, so the sanitizer build sees any read past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "chunk_builder.h"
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

// A chunk tree: which chunks hold chunks is known per file kind.
struct node {
    uint32_t id = 0;
    bool container = false;
    std::vector<uint8_t> payload;  // leaves only
    std::vector<node> children;
};

uint32_t load_u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

using container_rule = std::function<bool(const std::vector<uint32_t>& path)>;

std::vector<node> parse(const uint8_t* data, size_t size, std::vector<uint32_t>& path,
                        const container_rule& is_container)
{
    std::vector<node> out;
    size_t p = 0;
    while (p + 8 <= size) {
        node n;
        n.id = load_u32(data + p);
        uint32_t length = load_u32(data + p + 4);
        p += 8;
        if (length > size - p) {
            ADD_FAILURE() << "fixture framing";
            break;
        }
        path.push_back(n.id);
        // Compressed chunks stay leaves: their bytes are the packed stream.
        n.container = (n.id & 0x80000000u) == 0 && is_container(path);
        if (n.container)
            n.children = parse(data + p, length, path, is_container);
        else
            n.payload.assign(data + p, data + p + length);
        path.pop_back();
        out.push_back(std::move(n));
        p += length;
    }
    return out;
}

void serialise(const std::vector<node>& level, std::vector<uint8_t>& out);

std::vector<uint8_t> payload_of(const node& n)
{
    if (!n.container)
        return n.payload;
    std::vector<uint8_t> bytes;
    serialise(n.children, bytes);
    return bytes;
}

void serialise(const std::vector<node>& level, std::vector<uint8_t>& out)
{
    chunk_builder b;
    for (const node& n : level)
        b.chunk(n.id, payload_of(n));
    out.insert(out.end(), b.bytes().begin(), b.bytes().end());
}

// Every node of the tree once, depth first.
void each_node(std::vector<node>& level, const std::function<void(node&)>& visit)
{
    for (node& n : level) {
        visit(n);
        if (n.container)
            each_node(n.children, visit);
    }
}

container_rule object_containers()
{
    return [](const std::vector<uint32_t>& path) {
        if (path.size() == 1)
            return path[0] == object_chunk_main;
        if (path.size() == 2)
            return path[1] == object_chunk_meshes || path[1] == object_chunk_bones;
        return path.size() == 3;  // one mesh or one bone
    };
}

container_rule bone_list_containers()
{
    return [](const std::vector<uint32_t>& path) { return path.size() == 1 && path[0] != object_chunk_partitions; };
}

// Cuts the payload of every chunk at every length, keeping the sizes of the chunks around it
// consistent, so that each reader meets its data cut short rather than broken framing.
outcome cut_every_chunk(file_kind kind, const std::vector<uint8_t>& file, const container_rule& rule)
{
    outcome result;
    std::vector<uint32_t> path;
    std::vector<node> tree = parse(file.data(), file.size(), path, rule);
    each_node(tree, [&](node& n) {
        const node original = n;
        const std::vector<uint8_t> whole = payload_of(original);
        for (size_t length = 0; length < whole.size(); ++length) {
            n.container = false;
            n.children.clear();
            n.payload.assign(whole.begin(), whole.begin() + ptrdiff_t(length));
            std::vector<uint8_t> variant;
            serialise(tree, variant);
            try_variant(kind, variant, result, "cut chunk", length);
        }
        n = original;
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
    container_rule containers;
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
