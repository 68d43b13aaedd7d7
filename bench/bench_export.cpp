// Exporting a big skinned model to .object: the host model that the importer makes of a
// synthetic game model (eight children, each a square grid of two-bone vertices over three
// bones), written with the exporter's export_object.
//
// Figures: export time per model size and per triangle (flat from 50,000 to 518,400
// triangles when the export scales linearly; wall time, as the user waits, the final flush to
// the disk included), next to the floor measured in the same run: one
// pass over the host model reading every vertex, normal and triangle through the host calls,
// which any export must do. Goal: the 518,400-triangle export in at most 0.3 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ms3d_export.h"
#include "ms3d_ogf_import.h"
#include "ms_model.h"
#include "ogf_fixtures.h"
#include "temp_dir.h"
#include "xr_ogf.h"
#include "xr_ogf_v4.h"
#include "xr_reader.h"

namespace {

using namespace brakka;

constexpr unsigned children = 8;

// The game model of 8 * 2 * n * n triangles.
std::vector<u8> synthetic_model(unsigned n)
{
    std::vector<ogf_bone> bones = sample_bones();
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_animated_skeleton, 3));
    file.open(ogf4_chunk_children);
    for (unsigned c = 0; c != children; ++c) {
        std::vector<ogf_vertex> vertices = grid_vertices(n, 3);
        // Each child in a place of its own, so that welding finds only the grid's own corners.
        for (ogf_vertex& v : vertices)
            v.pos[2] += float(c) * 10.f;
        chunk_builder child;
        child.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
        child.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\part" + std::to_string(c), "models\\model"));
        child.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_2link_short, vertices));
        child.chunk(ogf4_chunk_indices, ogf4_indices_payload(grid_indices(n)));
        file.chunk(c, child);
    }
    file.close();
    file.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    file.chunk(ogf4_chunk_motion_ref, chunk_builder().str("stalker_animation"));
    return file.bytes();
}

// The host model the importer makes of it, once per size.
host::model& host_model_of(unsigned n)
{
    static std::vector<std::pair<unsigned, std::unique_ptr<host::model>>> made;
    for (auto& [size, model] : made) {
        if (size == n)
            return *model;
    }
    const std::vector<u8> bytes = synthetic_model(n);
    xr_reader r(bytes.data(), bytes.size());
    std::unique_ptr<xr_ogf> ogf = load_ogf(r, "synthetic.ogf");
    if (!ogf)
        std::abort();
    auto model = std::make_unique<host::model>();
    if (model_importer(host::to_handle(model.get())).import_ogf(*ogf) != 0)
        std::abort();
    made.emplace_back(n, std::move(model));
    return *made.back().second;
}

int64_t triangles_of(unsigned n)
{
    return int64_t(children) * 2 * n * n;
}

void export_object(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    host::model& model = host_model_of(n);
    temp_dir dir;
    const std::string path = dir.file("synthetic.object");
    for (auto _ : state) {
        if (model_exporter(host::to_handle(&model)).export_object(path.c_str()) != 0)
            state.SkipWithError("export failed");
    }
    state.counters["triangles"] = double(triangles_of(n));
    state.counters["per_triangle"] = benchmark::Counter(
        double(triangles_of(n)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: every host value an export reads, read once.
void read_host_model(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    msModel* model = host::to_handle(&host_model_of(n));
    for (auto _ : state) {
        float sum = 0;
        for (int m = 0, meshes = msModel_GetMeshCount(model); m != meshes; ++m) {
            msMesh* mesh = msModel_GetMeshAt(model, m);
            for (int i = 0, count = msMesh_GetVertexCount(mesh); i != count; ++i) {
                msVertex* v = msMesh_GetVertexAt(mesh, i);
                msVec3 p;
                msVec2 uv;
                msVertex_GetVertex(v, p);
                msVertex_GetTexCoords(v, uv);
                msVertexEx* ex = msMesh_GetVertexExAt(mesh, i);
                sum += p[0] + uv[0] +
                       float(msVertex_GetBoneIndex(v) + msVertexEx_GetBoneIndices(ex, 0) +
                             msVertexEx_GetBoneWeights(ex, 0));
            }
            for (int i = 0, count = msMesh_GetVertexNormalCount(mesh); i != count; ++i) {
                msVec3 normal;
                msMesh_GetVertexNormalAt(mesh, i, normal);
                sum += normal[1];
            }
            for (int i = 0, count = msMesh_GetTriangleCount(mesh); i != count; ++i) {
                u16 v[3], k[3];
                msTriangle* t = msMesh_GetTriangleAt(mesh, i);
                msTriangle_GetVertexIndices(t, v);
                msTriangle_GetNormalIndices(t, k);
                sum += float(v[0] + k[2]);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_triangle"] = benchmark::Counter(
        double(triangles_of(n)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 50,176, 160,000, 320,000 and 518,400 triangles.
BENCHMARK(read_host_model)->Arg(56)->Arg(100)->Arg(141)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK(export_object)->Arg(56)->Arg(100)->Arg(141)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
