// Broken OGF v3 and DM files: every prefix and every changed byte of valid files (v3 static,
// progressive, animated with each IK, parameter and key form, rigid skeleton; a detail model)
// either loads or fails the load cleanly. Each variant is loaded from a buffer of its exact size,
// so the sanitizer build sees any read past the end; no single allocation may exceed what the
// file's bytes can justify.
#include <gtest/gtest.h>

#include "chunk_builder.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "robustness_sweep.h"
#include "stderr_capture.h"
#include "xr_dm.h"
#include "xr_ogf_v3.h"
#include "xr_reader.h"

namespace brakka {
namespace {

// Selects how a sample is loaded: through load_ogf, which returns a model or null, or through a
// detail model object that is filled in place.
enum class file_kind { ogf, dm };

// Adds up values from each array the buffer has. An array may be absent, so its pointer is tested
// before use; one that is present must hold size() elements, and the loop reads to the last of
// them.
float touch_vertices(const xr_vbuf& vb)
{
    float sum = 0;
    for (u32 i = 0; i != vb.size(); ++i) {
        if (vb.points())
            sum += vb.points()[i].x + vb.points()[i].z;
        if (vb.normals())
            sum += vb.normals()[i].y;
        if (vb.texcoords())
            sum += vb.texcoords()[i].x;
        if (vb.second_texcoords())
            sum += vb.second_texcoords()[i].y;
        if (vb.influences()) {
            const vertex_influence& vi = vb.influences()[i];
            EXPECT_LE(vi.count, vertex_influence::max_entries);
            // EXPECT_LE reports a count that is too large but does not stop the function. The
            // second bound keeps this loop inside the fixed entries array even then.
            for (u32 k = 0; k != vi.count && k != vertex_influence::max_entries; ++k)
                sum += vi.entries[k].weight + f32(vi.entries[k].bone);
        }
    }
    return sum;
}

// Reads every array the loaded model exposes, so that the sanitizer sees a short one.
float touch(const xr_ogf& model)
{
    float sum = touch_vertices(model.vb());
    // The two buffers can differ: in a progressive model ib() may be a window into indices().
    // Reading both shows a window that reaches past the whole array.
    for (const xr_ibuf* ib : {&model.ib(), &model.indices()}) {
        for (u32 i = 0; i != ib->size(); ++i)
            sum += (*ib)[i];
    }
    // Vertex splits and fixups exist only in the v3 class. For another kind of model the cast
    // gives null and the block is skipped.
    if (auto* m3 = dynamic_cast<const xr_ogf_v3*>(&model)) {
        for (u32 split : m3->vertex_splits())
            sum += f32(split >> 24);
        for (u16 fixup : m3->split_fixups())
            sum += f32(fixup);
        EXPECT_EQ(m3->split_fixups().size(), m3->split_fixup_count());
    }
    for (const auto& bone : model.bones()) {
        sum += f32(bone->name().size()) + f32(bone->children().size()) + bone->bind_offset().x;
        // A root bone has no parent, so the pointer is tested; a parent that is set must be a live
        // bone whose id can be read.
        if (bone->parent())
            sum += f32(bone->parent()->id());
    }
    for (const auto& partition : model.partitions())
        sum += f32(partition->bones().size());
    for (const auto& motion : model.motions()) {
        EXPECT_TRUE(motion != nullptr);
        for (const auto& track : motion->bone_motions()) {
            for (const auto& envelope : track->envelopes()) {
                for (const xr_key& key : envelope->keys())
                    sum += key.value + key.time;
                // Reading the keys does not cover the search and interpolation between them, so
                // each envelope is also evaluated at a time of 0.05.
                sum += envelope->evaluate(0.05f);
            }
        }
    }
    // Children and levels of detail are complete models, so the function calls itself on each of
    // them and reads their arrays the same way.
    for (const auto& child : model.children())
        sum += touch(*child);
    for (const auto& lod : model.lods())
        sum += touch(*lod);
    return sum;
}

// Loads a file of the kind and reads what loaded.
sweep_load loader(file_kind kind)
{
    // The kind is captured by value because the returned function is called after this one has
    // ended.
    return [kind](xr_reader& r, const char* what, size_t where) {
        bool loaded;
        float sum = 0;
        if (kind == file_kind::ogf) {
            // The path is empty, so a variant that has lost its motion parameters looks for a file
            // named just ".ltx".
            std::unique_ptr<xr_ogf> model = load_ogf(r, "");
            loaded = model != nullptr;
            if (model)
                sum = touch(*model);
        } else {
            xr_dm dm;
            loaded = dm.load_file(r);
            if (loaded) {
                sum = touch_vertices(dm.vb());
                for (u32 i = 0; i != dm.ib().size(); ++i)
                    sum += dm.ib()[i];
            } else {
                // A failed load_ogf leaves no object behind, but a detail model outlives its
                // failed load and must then be empty, with no half-read buffers or names.
                EXPECT_TRUE(dm.vb().empty() && dm.ib().empty() && dm.shader().empty() && dm.texture().empty())
                    << what << " " << where;
            }
        }
        (void)sum;
        return loaded;
    };
}

struct sample {
    const char* name;
    file_kind kind;
    std::vector<uint8_t> bytes;
};

// The numbers in the names of the animated samples are the arguments passed to the builder in the
// same order: IK, parameters, keys.
std::vector<sample> samples()
{
    return {
        {"v3 static", file_kind::ogf, sample_ogf3_static()},
        {"v3 progressive", file_kind::ogf, sample_ogf3_progressive()},
        {"v3 animated, IK 28, parameters 20, keys 26", file_kind::ogf, sample_ogf3_skinned(28, 20, 26)},
        {"v3 animated, IK 25, parameters 18, keys 14", file_kind::ogf, sample_ogf3_skinned(25, 18, 14)},
        {"v3 animated, IK 23, parameters 20, keys 14", file_kind::ogf, sample_ogf3_skinned(23, 20, 14)},
        {"v3 rigid skeleton", file_kind::ogf, sample_ogf3_rigid()},
        {"detail model", file_kind::dm, sample_dm()},
    };
}

// Shows that the unchanged samples load. Otherwise the prefix test could pass with a sample that
// never loads at all, as it only asks that failures outnumber loads.
TEST(ogf_v3_robustness, samples_load)
{
    for (const sample& s : samples()) {
        sweep_outcome result;
        try_variant(s.bytes, loader(s.kind), result, s.name, 0);
        EXPECT_EQ(result.loaded, 1u) << s.name;
    }
}

TEST(ogf_v3_robustness, every_prefix)
{
    // The sweeps make the loader fail again and again; the capture keeps those messages out of the
    // test output.
    stderr_capture quiet;
    for (const sample& s : samples()) {
        sweep_outcome result = cut_file(s.bytes, loader(s.kind), s.name);
        // There are as many cuts as bytes, from the empty file up to one byte short: a file of 100
        // bytes gives 100 outcomes, and the whole file is not among them.
        EXPECT_EQ(result.loaded + result.failed, s.bytes.size()) << s.name;
        // Cutting into the last chunk (or a DM's indices) breaks it: far more cuts fail than load.
        EXPECT_GT(result.failed, result.loaded) << s.name;
        if (s.kind == file_kind::dm) {
            EXPECT_EQ(result.loaded, 0u) << "every cut of a DM is short of its counts";
        }
    }
}

TEST(ogf_v3_robustness, every_changed_byte)
{
    stderr_capture quiet;
    for (const sample& s : samples()) {
        sweep_outcome result = change_every_byte(s.bytes, loader(s.kind), s.name);
        // Both results must occur. A changed size or count can break a file, while a changed
        // coordinate is merely another value; a sweep with only one result would mean that the
        // changes do not reach the loader or that it refuses everything.
        EXPECT_GT(result.failed, 0u) << s.name;
        EXPECT_GT(result.loaded, 0u) << s.name;
    }
}

// A count that promises more than its chunk holds is refused before its array is made.
TEST(ogf_v3_robustness, huge_counts_allocate_nothing_big)
{
    struct count_case {
        const char* name;
        std::vector<uint8_t> bytes;
        file_kind kind;
    };
    // Header and bounding box are valid, so the load gets past them to the chunk under test.
    auto base = [](uint8_t type) {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf3_header_payload(type));
        b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
        return b;
    };
    // Adds an empty child list and three good bones, which the motion chunks need before their own
    // counts are looked at.
    auto skeleton = [&](uint8_t type) {
        chunk_builder b = base(type);
        b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
        b.chunk(ogf3_chunk_bone_names, ogf4_bone_names_payload(sample_bones()));
        return b;
    };
    std::vector<count_case> cases;
    {
        chunk_builder b = base(mt3_plain);
        // Promises 0x04000000, about 67 million, vertices and supplies 64 bytes.
        b.open(ogf3_chunk_vertices).u32(vf_2link).u32(0x04000000).fill(64, 0).close();
        b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));
        cases.push_back({"vertex count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = base(mt3_plain);
        b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, grid_vertices(1, 0)));
        // The vertices are good here, so only the index count is at fault: 0x30000000 two-byte
        // indices would take 1.5 GiB, and three are present.
        b.open(ogf3_chunk_indices).u32(0x30000000).u16(0).u16(1).u16(2).close();
        cases.push_back({"index count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = base(mt3_hierarchy);
        // 0x10000000 references of four bytes would take 1 GiB; one follows.
        b.open(ogf3_chunk_child_refs).u32(0x10000000).u32(1).close();
        cases.push_back({"child references", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = base(mt3_hierarchy);
        b.open(ogf3_chunk_linked_children).u32(0x10000000).str("a.ogf").close();
        cases.push_back({"linked children", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = base(mt3_rigid_skeleton);
        b.chunk(ogf3_chunk_child_refs, chunk_builder().u32(0));
        b.open(ogf3_chunk_bone_names).u32(0x01000000).str("a").str("").fill(60, 0).close();
        cases.push_back({"bone count", b.bytes(), file_kind::ogf});
    }
    {
        std::vector<ogf_vertex> vertices = grid_vertices(3, 0);
        chunk_builder b = base(mt3_progressive);
        b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, vertices));
        b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));
        chunk_builder map;
        // The splits chunk holds a single entry, and the fixup count is zero so that the fixups
        // cannot be the cause of the failure.
        map.open(ogf3_pmap_vsplit_base).u32(0).u32(0).close();
        map.open(ogf3_pmap_vsplits).u32(0).close();
        map.open(ogf3_pmap_fixups).u32(0).close();
        b.chunk(ogf3_chunk_pmap, map);
        cases.push_back({"vertex splits", b.bytes(), file_kind::ogf});
        // Assigning a new builder drops the chunks of the first map. The second map has no splits
        // chunk, which leaves the fixup count as the number to refuse: 0x40000000 entries
        // promised, one present.
        map = chunk_builder();
        map.open(ogf3_pmap_vsplit_base).u32(16).u32(0).close();
        map.open(ogf3_pmap_fixups).u32(0x40000000).u16(0).close();
        b = base(mt3_progressive);
        b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(vf_static, vertices));
        b.chunk(ogf3_chunk_indices, ogf4_indices_payload({0, 1, 2}));
        b.chunk(ogf3_chunk_pmap, map);
        cases.push_back({"split fixups", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = skeleton(mt3_animated_skeleton);
        // The motion count is a 16-bit field, so 0xffff, or 65535, is the largest that it can
        // promise.
        b.open(ogf3_chunk_smparams_1).u16(3).u16(0).u16(0xffff).str("m").close();
        cases.push_back({"motion count", b.bytes(), file_kind::ogf});
    }
    {
        chunk_builder b = skeleton(mt3_animated_skeleton);
        b.open(ogf3_chunk_smparams_1).u16(2).u16(0xffff).str("p").u16(1).str("root").close();
        cases.push_back({"partition count", b.bytes(), file_kind::ogf});
    }
    {
        // One partition and one motion, both well formed, so that the parameters are accepted and
        // the load goes on to the keys.
        ogf3_motion_set set;
        set.partition_form = 2;
        set.partitions = {{"p", {{"root", 0}}}};
        ogf3_motion m;
        m.name = "m";
        set.motions = {m};
        // The two key chunks are tried in turn with the same content: sub-chunk 0 holds the number
        // of motions, sub-chunk 1 a motion that claims 0x7fffffff frames and has only a few bytes
        // of keys.
        for (uint32_t keys : {u32(ogf3_chunk_motions_0), u32(ogf3_chunk_motions_1)}) {
            chunk_builder b = skeleton(mt3_animated_skeleton);
            b.chunk(ogf3_chunk_smparams_1, ogf3_motion_params_1_payload(set));
            b.open(keys)
                .open(0)
                .u32(1)
                .close()
                .open(1)
                .str("m")
                .u32(0x7fffffff)
                .u8(0)
                .u32(0)
                .fill(16, 0)
                .close()
                .close();
            cases.push_back({"frame count", b.bytes(), file_kind::ogf});
        }
    }
    cases.push_back({"DM vertex count", dm_file_counts(0x0fffffff, 3, {}, {0, 1, 2}), file_kind::dm});
    // 0x7ffffffe is 2147483646, a multiple of three, so a test for whole triangles would not
    // refuse it; only comparing it with the bytes left does.
    cases.push_back({"DM index count", dm_file_counts(0, 0x7ffffffe, {}, {0, 1, 2}), file_kind::dm});
    stderr_capture quiet;
    for (const count_case& c : cases) {
        sweep_outcome result;
        try_variant(c.bytes, loader(c.kind), result, c.name, 0);
        EXPECT_EQ(result.failed, 1u) << c.name;
    }
}

}  // namespace
}  // namespace brakka
