// OGF v3 models on any bytes: a load either gives no model or a model whose every vertex,
// index, progressive-map record, bone and motion key can be read to its stated size.
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ogf3_fixtures.h"
#include "ogf_fixtures.h"
#include "xr_ogf_v3.h"

using namespace brakka;

namespace {

void touch_v3(const xr_ogf& model)
{
    if (auto* m3 = dynamic_cast<const xr_ogf_v3*>(&model)) {
        unsigned sum = 0;
        for (u32 split : m3->vertex_splits())
            sum += split >> 24;
        for (u16 fixup : m3->split_fixups())
            sum += fixup;
        g_fuzz_sink = g_fuzz_sink + float(sum);
        fail_if(m3->split_fixups().size() != m3->split_fixup_count());
        // The full-detail list is an owned copy as long as the coarse one.
        if (model.progressive() && !m3->lod0_indices().empty())
            fail_if(!m3->lod0_indices().owner() || m3->lod0_indices().size() != model.indices().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<xr_ogf> model = fuzz_load_ogf(data, size);
    if (model)
        each_model(*model, touch_v3);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_ogf3_static());
    seeds.push_back(sample_ogf3_progressive());
    seeds.push_back(sample_ogf3_rigid());
    for (uint32_t ik : {u32(ogf3_chunk_ik_data_2), u32(ogf3_chunk_ik_data_1), u32(ogf3_chunk_ik_data_0)}) {
        seeds.push_back(sample_ogf3_skinned(ik, ogf3_chunk_smparams_1, ogf3_chunk_motions_1));
        seeds.push_back(sample_ogf3_skinned(ik, ogf3_chunk_smparams_0, ogf3_chunk_motions_0));
    }
    // Every v3 vertex layout once, in a plain visual.
    for (uint32_t format : {u32(vf_1link), u32(vf_2link), u32(0x112), u32(0x152), u32(0x212), u32(0x102)}) {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_plain));
        b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
        b.chunk(ogf3_chunk_vertices, ogf3_vertices_payload(format, grid_vertices(2, 3)));
        b.chunk(ogf3_chunk_indices, ogf4_indices_payload(grid_indices(2)));
        seeds.push_back(b.bytes());
    }
    // Trees, LOD billboards, embedded LOD models and container references.
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_tree));
        b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
        b.open(ogf3_chunk_vb_ref).u32(1).u32(2).u32(3).close();
        b.open(ogf3_chunk_ib_ref).u32(4).u32(5).u32(6).close();
        b.open(ogf3_chunk_tree).fill(104, 0x3f).close();
        seeds.push_back(b.bytes());
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_lod));
        b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
        b.open(ogf3_chunk_child_refs).u32(2).u32(4).u32(5).close();
        b.open(ogf3_chunk_lod_faces).fill(8 * 112, 0x3f).close();
        seeds.push_back(b.bytes());
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf3_header_payload(mt3_base_lods));
        b.chunk(ogf3_chunk_bbox, ogf3_bbox_payload());
        b.open(ogf3_chunk_lods);
        b.chunk(0, ogf3_child_model(0x112, grid_vertices(1, 0), grid_indices(1), "lod"));
        b.close();
        seeds.push_back(b.bytes());
    }
}
