// OGF v4 models on any bytes: a load either gives no model or a model whose every vertex,
// index, window, bone and motion key can be read to its stated size.
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ogf_fixtures.h"
#include "xr_ogf_v4.h"

using namespace brakka;

namespace {

void touch_windows(const xr_ogf& model)
{
    if (auto* m4 = dynamic_cast<const xr_ogf_v4*>(&model)) {
        unsigned sum = 0;
        for (u32 i = 0; i != m4->windows().size(); ++i)
            sum += m4->windows()[i].offset + m4->windows()[i].num_tris + m4->windows()[i].num_verts;
        g_fuzz_sink = g_fuzz_sink + float(sum);
        // A progressive model's level lies inside its own indices.
        const xr_ibuf& lod0 = m4->lod0_indices();
        if (lod0.size() != 0)
            fail_if(lod0.indices() < model.indices().indices() ||
                    lod0.indices() + lod0.size() > model.indices().indices() + model.indices().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<xr_ogf> model = fuzz_load_ogf(data, size);
    if (model)
        each_model(*model, touch_windows);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_ogf4_static());
    seeds.push_back(sample_ogf4_skinned());
    seeds.push_back(sample_ogf4_progressive());
    // Every vertex layout once, in a plain visual.
    for (uint32_t format :
         {uint32_t(vf_1link), uint32_t(vf_2link), uint32_t(vf_3link), uint32_t(vf_4link), uint32_t(vf_static)}) {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
        b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(format, grid_vertices(2, 5)));
        b.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(2)));
        seeds.push_back(b.bytes());
    }
    // Trees, LOD billboards and container references.
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_progressive_tree));
        b.open(ogf4_chunk_geom_ref).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).close();
        b.open(ogf4_chunk_fast_path).u32(0).close();
        b.open(ogf4_chunk_tree).fill(104, 0x3f).close();
        b.open(ogf4_chunk_swi_ref).u32(9).close();
        seeds.push_back(b.bytes());
    }
    {
        chunk_builder b;
        b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_lod));
        b.open(ogf4_chunk_child_refs).u32(2).u32(4).u32(5).close();
        b.open(ogf4_chunk_lod_faces).fill(8 * 112, 0x3f).close();
        seeds.push_back(b.bytes());
    }
}
