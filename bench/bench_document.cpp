// Host documents of a large skinned model: 518,400 triangles over 262,088 vertices in four
// meshes, 47 bones, most vertices weighted to two or three bones, a hard edge every eighth row
// (so the scene splits vertices there). Writing and reading its .glb, in memory and through a
// file, next to the floor of copying the same bytes once; the counters give the document's
// size over the host model's buffer plus the scene's buffers (the goal: at most 1.5). These
// documents carry no images, as with --no-textures.
//
// With images: the same model with a 1024 x 1024 DXT1 texture on each of its four materials
// (blocks of smoothly changing colours and varied indices, as game textures are), found,
// decoded, written as PNG and embedded; the time each texture adds to the write, next to
// decoding that texture alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_fixtures.h"
#include "dds_image.h"
#include "game_textures.h"
#include "gltf_document.h"
#include "host_buffer.h"
#include "ms_model.h"
#include "temp_dir.h"

namespace {

using namespace brakka::host;

constexpr int meshes = 4;
constexpr int columns = 362;  // the last column a seam copy the triangles do not use
constexpr int rows = 181;
constexpr int cells_across = 360;
constexpr int cells_down = 180;
constexpr int bones = 47;

const model& large_model()
{
    static const model m = [] {
        model m;
        m.comment = "synthetic skinned model";
        for (int b = 0; b != bones; ++b) {
            bone& bo = m.bones.emplace_back();
            bo.name = "bone" + std::to_string(b);
            if (b)
                bo.parent = "bone" + std::to_string((b - 1) / 2);
            bo.position = {0.01f * float(b), 0.1f, 0.0f};
            bo.rotation = {0.01f * float(b), -0.02f * float(b), 0.03f};
        }
        for (int k = 0; k != meshes; ++k) {
            material& ma = m.materials.emplace_back();
            ma.name = "material" + std::to_string(k);
            ma.diffuse_texture = "act\\act_stalker_" + std::to_string(k) + ".dds";
            mesh& me = m.meshes.emplace_back();
            me.name = "mesh" + std::to_string(k);
            me.material = k;
            for (int r = 0; r != rows; ++r) {
                for (int c = 0; c != columns; ++c) {
                    double a = 2 * M_PI * c / cells_across;
                    vertex v;
                    v.position = {float(std::cos(a)), float(r) * 0.01f + float(k), float(std::sin(a))};
                    v.texcoord = {float(c) / cells_across, float(r) / cells_down};
                    v.bone = (r / 4 + k) % bones;
                    if (r % 3) {
                        v.bones = {(v.bone + 1) % bones, r % 3 == 2 ? (v.bone + 2) % bones : -1, -1};
                        v.weights = r % 3 == 2 ? std::array<int, 3>{50, 30, 20} : std::array<int, 3>{70, 30, 0};
                    }
                    me.vertices.push_back(v);
                    me.normals.push_back({float(std::cos(a)), 0.0f, float(std::sin(a))});
                }
            }
            for (int r = 0; r != cells_down; ++r) {
                for (int c = 0; c != cells_across; ++c) {
                    uint16_t v00 = uint16_t(r * columns + c), v01 = uint16_t(v00 + 1);
                    uint16_t v10 = uint16_t(v00 + columns), v11 = uint16_t(v10 + 1);
                    for (const std::array<uint16_t, 3>& corners :
                         {std::array<uint16_t, 3>{v00, v10, v11}, std::array<uint16_t, 3>{v00, v11, v01}}) {
                        triangle& t = me.add_triangle();
                        t.vertices = corners;
                        t.normals = corners;
                        t.smoothing_group = 1;
                        for (size_t i = 0; i != 3; ++i) {
                            t.texcoords[i] = me.vertices[corners[i]].texcoord;
                            // A hard edge: the row's upper corners face up.
                            const bool up = r % 8 == 0 && corners[i] >= v10;
                            t.set_corner_normal(i, up ? vec3{0, 1, 0} : me.normals[corners[i]]);
                        }
                    }
                }
            }
        }
        return m;
    }();
    return m;
}

const std::string& large_document()
{
    static const std::string bytes = write_document(large_model(), document_format::glb);
    return bytes;
}

uint32_t u32_at(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The fastest of three copies of the document's bytes: the floor of any write or read.
double copy_floor_seconds()
{
    static const double floor = [] {
        const std::string& bytes = large_document();
        double best = 1e9;
        for (int i = 0; i != 3; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::string copy(bytes);
            benchmark::DoNotOptimize(copy.data());
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return floor;
}

// Sizes, and the run's seconds next to the copy floor and the goal of 0.5 s.
void counters(benchmark::State& state, double seconds)
{
    const std::string& doc = large_document();
    std::string host;
    append_host_buffer(large_model(), host);
    // The buffer is the binary chunk after the JSON chunk: the host model and the scene.
    size_t buffers = u32_at(doc, 20 + u32_at(doc, 12));
    state.counters["document_MB"] = double(doc.size()) / 1e6;
    state.counters["host_buffer_MB"] = double(host.size()) / 1e6;
    state.counters["scene_buffers_MB"] = double(buffers - host.size()) / 1e6;
    state.counters["size_over_buffers"] = double(doc.size()) / double(buffers);
    state.counters["s_per_run"] = seconds;
    state.counters["floor_copy_s"] = copy_floor_seconds();
    state.counters["over_floor"] = seconds / copy_floor_seconds();
    state.counters["goal_s"] = 0.5;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

template <typename Run> void timed(benchmark::State& state, Run run)
{
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        run();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    counters(state, total / double(state.iterations()));
}

void write_document_glb(benchmark::State& state)
{
    const model& m = large_model();
    timed(state, [&] {
        std::string bytes = write_document(m, document_format::glb);
        benchmark::DoNotOptimize(bytes.data());
    });
}
BENCHMARK(write_document_glb)->Unit(benchmark::kMillisecond)->Iterations(5);

void read_document_glb(benchmark::State& state)
{
    const std::string& bytes = large_document();
    timed(state, [&] {
        model m = read_document(bytes);
        benchmark::DoNotOptimize(m.meshes.size());
    });
}
BENCHMARK(read_document_glb)->Unit(benchmark::kMillisecond)->Iterations(5);

void save_and_load_document_file(benchmark::State& state)
{
    brakka::temp_dir dir;
    std::string path = dir.file("large.glb");
    const model& m = large_model();
    timed(state, [&] {
        save_document(m, path);
        model back = load_document(path);
        benchmark::DoNotOptimize(back.meshes.size());
    });
}
BENCHMARK(save_and_load_document_file)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr uint32_t texture_side = 1024;

// A DXT1 texture of the game's size whose blocks change colour smoothly across it, each with
// indices of its own, so that neither the decoder nor the PNG writer meets a trivial image.
const std::string& game_size_texture()
{
    static const std::string file = [] {
        std::string f = brakka::dds_header(texture_side, texture_side, brakka::dds_four_cc("DXT1"));
        uint32_t seed = 12345;
        for (uint32_t by = 0; by != texture_side / 4; ++by) {
            for (uint32_t bx = 0; bx != texture_side / 4; ++bx) {
                auto rgb565 = [](uint32_t r, uint32_t g, uint32_t b) {
                    return uint16_t((r & 31) << 11 | (g & 63) << 5 | (b & 31));
                };
                uint16_t c0 = rgb565(bx / 8, by / 4, (bx + by) / 16),
                         c1 = rgb565(bx / 8 + 3, by / 4 + 5, (bx + by) / 16 + 2);
                if (c0 <= c1)
                    std::swap(c0, c1);
                f += char(c0), f += char(c0 >> 8), f += char(c1), f += char(c1 >> 8);
                for (int i = 0; i != 4; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    f += char(seed >> 16);
                }
            }
        }
        return f;
    }();
    return file;
}

// The large model's four textures in a folder of their own, found as the program finds them.
struct texture_folder {
    brakka::temp_dir dir;
    std::vector<material_texture> found;

    texture_folder()
    {
        for (const material& ma : large_model().materials)
            dir.write("act/" + game_texture_name(ma.diffuse_texture).substr(4) + ".dds", game_size_texture());
        found = find_material_textures(large_model(), dir.path());
    }
};

double best_of_three(const std::function<void()>& run)
{
    double best = 1e9;
    for (int i = 0; i != 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void write_document_glb_with_textures(benchmark::State& state)
{
    static texture_folder textures;
    const model& m = large_model();
    size_t count = 0;
    for (const material_texture& t : textures.found)
        count += !t.file.empty();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> warnings;
        document_textures images = load_textures(textures.found, textures.dir.path(), warnings);
        std::string bytes = write_document(m, document_format::glb, images);
        benchmark::DoNotOptimize(bytes.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (images.images.size() != count || !warnings.empty())
            state.SkipWithError("the textures were not all embedded");
    }
    double seconds = total / double(state.iterations());
    double without = best_of_three([&] { benchmark::DoNotOptimize(write_document(m, document_format::glb).data()); });
    double decode = best_of_three([] { benchmark::DoNotOptimize(decode_dds(game_size_texture()).pixels.data()); });
    double per_texture = (seconds - without) / double(count);
    state.counters["textures"] = double(count);
    state.counters["s_per_run"] = seconds;
    state.counters["no_textures_s"] = without;
    state.counters["per_texture_s"] = per_texture;
    state.counters["decode_alone_s"] = decode;
    state.counters["per_texture_over_decode"] = per_texture / decode;
}
BENCHMARK(write_document_glb_with_textures)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the document's bytes copied once, and written to a file and read back once.
void floor_copy_same_bytes(benchmark::State& state)
{
    const std::string& bytes = large_document();
    timed(state, [&] {
        std::string copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(floor_copy_same_bytes)->Unit(benchmark::kMillisecond)->Iterations(5);

void floor_file_same_bytes(benchmark::State& state)
{
    brakka::temp_dir dir;
    const std::string& bytes = large_document();
    timed(state, [&] {
        dir.write("large.bin", bytes);
        std::vector<uint8_t> back = dir.read("large.bin");
        benchmark::DoNotOptimize(back.data());
    });
}
BENCHMARK(floor_file_same_bytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
