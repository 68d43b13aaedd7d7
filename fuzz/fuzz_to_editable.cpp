// Game models on any bytes, made editable: whatever loads goes through the mesh builder, and
// the editable object it gives saves, loads back and saves to exactly the same bytes, with
// every face corner pointing into the mesh's points and reference lists.
#include "fuzz.h"
#include "game_model_fuzz.h"
#include "ogf_fixtures.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"
#include "xr_writer.h"

using namespace brakka;

namespace {

std::vector<uint8_t> saved(const xr_object& object)
{
    xr_memory_writer w;
    w.open_chunk(object_chunk_main);
    object.save_object(w);
    w.close_chunk();
    return w.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<xr_ogf> model = fuzz_load_ogf(data, size);
    if (!model)
        return 0;
    model->to_editable();
    fail_if(model->meshes().size() != 1 || !model->children().empty());
    const xr_mesh& mesh = *model->meshes()[0];
    for (const xr_face& f : mesh.faces()) {
        for (int k = 0; k != 3; ++k)
            fail_if(f.v[k] >= mesh.points().size() || f.ref[k] >= mesh.vmrefs().size());
    }
    fail_if(mesh.sgroups().size() != mesh.faces().size());
    const std::vector<uint8_t> first = saved(*model);
    xr_object reloaded;
    xr_reader r(first.data(), first.size());
    fail_if(!reloaded.load_object_file(r));
    fail_if(saved(reloaded) != first);
    return 0;
}

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    seeds.push_back(sample_ogf4_static());
    seeds.push_back(sample_ogf4_skinned());
    seeds.push_back(sample_ogf4_progressive());
    // A back-to-back pair and a repeated triangle.
    std::vector<ogf_vertex> pair(6);
    for (int i = 0; i != 6; ++i) {
        pair[size_t(i)].pos[0] = float(i % 3 == 1);
        pair[size_t(i)].pos[1] = float(i % 3 == 2);
        pair[size_t(i)].norm[1] = 0;
        pair[size_t(i)].norm[2] = i < 3 ? 1.f : -1.f;
    }
    chunk_builder b;
    b.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain));
    b.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_static, pair));
    b.chunk(ogf4_chunk_indices, ogf4_indices_payload({0, 1, 2, 3, 5, 4, 0, 1, 2}));
    seeds.push_back(b.bytes());
}
