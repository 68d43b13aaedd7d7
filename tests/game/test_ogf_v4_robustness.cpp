// Broken game model files: every prefix and every changed byte of a v4 static model, a v4
// skinned model with motions, a v4 progressive model and a motion file either loads or fails
// the load cleanly. Each variant is loaded from a buffer of its exact size, so the sanitizer
// build sees any read past the end, and no single allocation may exceed what the file's bytes
// can justify (a count the data cannot hold must fail before anything is allocated).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "chunk_tree.h"
#include "ogf_fixtures.h"
#include "robustness_sweep.h"
#include "stderr_capture.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"

namespace brakka {
namespace {

enum class file_kind { ogf, omf };

// Reads every array the loaded model exposes, so that the sanitizer sees a short one.
float touch(const xr_ogf& model)
{
    float sum = 0;
    const xr_vbuf& vb = model.vb();
    for (u32 i = 0; i != vb.size(); ++i) {
        if (vb.points())
            sum += vb.points()[i].x;
        if (vb.normals())
            sum += vb.normals()[i].y;
        if (vb.texcoords())
            sum += vb.texcoords()[i].x;
        if (vb.influences())
            sum += vb.influences()[i].entries[vb.influences()[i].count ? vb.influences()[i].count - 1 : 0].weight;
    }
    for (const xr_ibuf* ib : {&model.ib(), &model.indices()}) {
        for (u32 i = 0; i != ib->size(); ++i)
            sum += (*ib)[i];
    }
    if (auto* m4 = dynamic_cast<const xr_ogf_v4*>(&model)) {
        for (u32 i = 0; i != m4->windows().size(); ++i)
            sum += f32(m4->windows()[i].num_tris);
    }
    for (const auto& bone : model.bones())
        sum += f32(bone->name().size()) + f32(bone->children().size());
    for (const auto& motion : model.motions()) {
        for (const auto& track : motion->bone_motions()) {
            for (const auto& envelope : track->envelopes()) {
                for (const xr_key& key : envelope->keys())
                    sum += key.value;
            }
        }
    }
    for (const auto& child : model.children())
        sum += touch(*child);
    for (const auto& lod : model.lods())
        sum += touch(*lod);
    return sum;
}

// Loads a file of the kind and reads what loaded.
sweep_load loader(file_kind kind)
{
    return [kind](xr_reader& r, const char* what, size_t where) {
        float sum = 0;
        bool loaded;
        if (kind == file_kind::ogf) {
            std::unique_ptr<xr_ogf> model = load_ogf(r, "");
            loaded = model != nullptr;
            if (model)
                sum = touch(*model);
        } else {
            xr_ogf_v4 model;
            loaded = model.load_omf(r);
            if (loaded) {
                sum = touch(model);
            } else {
                EXPECT_TRUE(model.bones().empty() && model.motions().empty() && model.partitions().empty())
                    << what << " " << where;
            }
        }
        (void)sum;
        return loaded;
    };
}

// Which chunks of a model file hold chunks: chunk 9 of a model holds models, each a chunk
// holding a model's chunks again; chunk 14 holds the motions' sub-chunks.
bool ogf4_container(const std::vector<uint32_t>& path)
{
    enum class level_kind { model, models, motions };
    level_kind level = level_kind::model;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (level == level_kind::model)
            level = path[i] == ogf4_chunk_children ? level_kind::models : level_kind::motions;
        else
            level = level_kind::model;
    }
    if (level == level_kind::model)
        return path.back() == ogf4_chunk_children || path.back() == ogf4_chunk_motions;
    return level == level_kind::models;
}

// Cuts the payload of every chunk at every length, keeping the sizes around it consistent, so
// that each reader meets its own data cut short rather than broken framing.
sweep_outcome cut_every_chunk(file_kind kind, const std::vector<uint8_t>& file)
{
    const sweep_load load = loader(kind);
    sweep_outcome result;
    each_chunk_cut(file, ogf4_container, [&](const std::vector<uint8_t>& variant, size_t length) {
        try_variant(variant, load, result, "cut chunk", length);
    });
    return result;
}

struct sample {
    const char* name;
    file_kind kind;
    std::vector<uint8_t> bytes;
};

std::vector<sample> samples()
{
    return {
        {"v4 static", file_kind::ogf, sample_ogf4_static()},
        {"v4 skinned with motions", file_kind::ogf, sample_ogf4_skinned()},
        {"v4 progressive", file_kind::ogf, sample_ogf4_progressive()},
        {"motion file", file_kind::omf, sample_omf()},
    };
}

TEST(ogf_v4_robustness, samples_load)
{
    for (const sample& s : samples()) {
        sweep_outcome result;
        try_variant(s.bytes, loader(s.kind), result, s.name, 0);
        EXPECT_EQ(result.loaded, 1u) << s.name;
    }
}

TEST(ogf_v4_robustness, every_prefix)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        sweep_outcome result = cut_file(s.bytes, loader(s.kind), "cut file");
        EXPECT_EQ(result.loaded + result.failed, s.bytes.size()) << s.name;
        // Cutting into the last chunk breaks it: far more cuts fail than load.
        EXPECT_GT(result.failed, result.loaded) << s.name;
    }
}

TEST(ogf_v4_robustness, every_cut_of_every_chunk)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        sweep_outcome result = cut_every_chunk(s.kind, s.bytes);
        // Optional chunks may be cut away whole, but most cuts break a record.
        EXPECT_GT(result.failed, result.loaded) << s.name;
        EXPECT_GT(result.failed, s.bytes.size() / 2) << s.name;
    }
}

TEST(ogf_v4_robustness, every_changed_byte)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        sweep_outcome result = change_every_byte(s.bytes, loader(s.kind), "changed byte");
        EXPECT_GT(result.loaded + result.failed, s.bytes.size()) << s.name;
        EXPECT_GT(result.failed, 0u) << s.name;
        EXPECT_GT(result.loaded, 0u) << s.name;
    }
}

// A count that promises more than its chunk holds is refused before its array is made.
TEST(ogf_v4_robustness, huge_counts_allocate_nothing_big)
{
    struct count_case {
        const char* name;
        std::vector<uint8_t> bytes;
        file_kind kind;
    };
    std::vector<count_case> cases;
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
        b.open(ogf4_chunk_vertices).u32(vf_4link).u32(0x04000000).fill(76, 0).close();
        b.chunk(ogf4_chunk_indices, ogf4_indices_payload({0, 1, 2}));
        cases.push_back({"vertex count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
        b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, grid_vertices(1, 0)));
        b.open(ogf4_chunk_indices).u32(0x30000000).u16(0).u16(1).u16(2).close();
        cases.push_back({"index count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_hierarchy));
        b.open(ogf4_chunk_child_refs).u32(0x10000000).u32(1).close();
        cases.push_back({"child references", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_rigid_skeleton));
        b.open(ogf4_chunk_bone_names).u32(0x01000000).str("a").str("").fill(60, 0).close();
        cases.push_back({"bone count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_animated_skeleton));
        b.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
        b.open(ogf4_chunk_motion_refs).u32(0x40000000).str("a").close();
        cases.push_back({"motion reference count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b;
        b.open(ogf4_chunk_smparams).u16(4).u16(0).u16(0xffff).str("m").close();
        b.chunk(ogf4_chunk_motions, ogf4_motion_keys_payload({}));
        cases.push_back({"motion count", b.bytes(), file_kind::omf});
    }
    {
        chunk_builder b;
        b.open(ogf4_chunk_smparams).u16(4).u16(1).str("p").u16(0xffff).str("b").u32(0).close();
        cases.push_back({"partition bone count", b.bytes(), file_kind::omf});
    }
    {
        chunk_builder b;
        b.open(ogf4_chunk_smparams).u16(4).u16(0).u16(1).str("m").u32(0).u16(0).u16(0);
        b.f32(1).f32(1).f32(1).f32(1).u32(0x20000000).text("x\n").u32(0x20000000).close();
        cases.push_back({"mark counts", b.bytes(), file_kind::omf});
    }
    {
        ogf_motion_set set;
        set.partitions = {{"p", {{"b", 0}}}};
        ogf_motion m;
        m.name = "m";
        m.tracks = {ogf_track()};
        set.motions = {m};
        chunk_builder b;
        b.chunk(ogf4_chunk_smparams, ogf4_motion_params_payload(set));
        b.open(ogf4_chunk_motions).open(0).u32(1).close().open(1).str("m").u32(0x7fffffff).u8(0).u32(0).close().close();
        cases.push_back({"frame count", b.bytes(), file_kind::omf});
    }
    stderr_capture quiet;
    for (const count_case& c : cases) {
        sweep_outcome result;
        try_variant(c.bytes, loader(c.kind), result, c.name, 0);
        EXPECT_EQ(result.failed, 1u) << c.name;
    }
}

}  // namespace
}  // namespace brakka
