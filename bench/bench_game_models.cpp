// Loading game models, each against its floor measured in the same run: the time to read the
// same file once into memory. The model is a skinned character of 8 children of 181 × 181
// two-bone vertices (518,400 triangles, 47 bones, about 20 MB); the motion file holds 200
// motions × 47 bones × 100 frames. Goals: load_ogf at most 3 × its floor, load_omf at most 5 ×
// its floor (the counter "x_floor"), and while the model loads, the file plus the heap it takes
// at most the file plus the model's buffers plus 10 % (the counter "x_file_and_buffers").
// omf_load_parts shows what bounds the first use of all the motion file's keys from below.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "synthetic_models.h"
#include "temp_dir.h"
#include "xr_ogf_v4.h"

namespace {

// Heap bytes in use through operator new, and the most there were since the last reset. Each
// block carries its size in front of it, so that delete can count it off.
size_t g_live = 0;
size_t g_peak = 0;
constexpr size_t block_header = 16;

void* allocate(size_t size)
{
    void* p = std::malloc(size + block_header);
    if (!p)
        throw std::bad_alloc();
    std::memcpy(p, &size, sizeof size);
    g_live += size;
    if (g_live > g_peak)
        g_peak = g_live;
    return static_cast<char*>(p) + block_header;
}

void release(void* p)
{
    if (!p)
        return;
    void* block = static_cast<char*>(p) - block_header;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    g_live -= size;
    std::free(block);
}

}  // namespace

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    release(p);
}

namespace {

using namespace brakka;
using clock_type = std::chrono::steady_clock;

struct bench_files {
    temp_dir dir;
    std::string ogf, omf;
    size_t ogf_size = 0, omf_size = 0;
};

const bench_files& files()
{
    static const std::unique_ptr<bench_files> f = [] {
        auto f = std::make_unique<bench_files>();
        const std::vector<uint8_t> ogf = synthetic_skinned_ogf();
        const std::vector<uint8_t> omf = synthetic_omf();
        f->ogf = f->dir.file("synthetic.ogf");
        f->omf = f->dir.file("synthetic.omf");
        f->ogf_size = ogf.size();
        f->omf_size = omf.size();
        if (!f->dir.write("synthetic.ogf", ogf) || !f->dir.write("synthetic.omf", omf)) {
            std::fprintf(stderr, "bench_game_models: can't write the synthetic files\n");
            std::abort();
        }
        return f;
    }();
    return *f;
}

// The floor: the whole file read once into memory. The memory is made (and touched) once per
// benchmark, so that the floor measures the reading and not what the allocator has left from
// the model freed before.
void read_whole_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "bench_game_models: can't read %s\n", path.c_str());
        std::abort();
    }
    std::fclose(file);
    benchmark::DoNotOptimize(bytes.data());
}

double seconds(clock_type::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void report(benchmark::State& state, double floor_total, double load_total, double goal)
{
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floor_total / n * 1e3;
    state.counters["load_ms"] = load_total / n * 1e3;
    state.counters["x_floor"] = load_total / floor_total;
    state.counters["goal_x_floor"] = goal;
}

void load_ogf_skinned_518k_triangles(benchmark::State& state)
{
    const bench_files& f = files();
    std::vector<uint8_t> bytes(f.ogf_size);
    double floor_total = 0, load_total = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        read_whole_file(f.ogf, bytes);
        const auto t1 = clock_type::now();
        std::unique_ptr<xr_ogf> model = load_ogf(f.ogf.c_str());
        const auto t2 = clock_type::now();
        if (!model || model->children().size() != 8)
            state.SkipWithError("the synthetic model does not load");
        benchmark::DoNotOptimize(model.get());
        floor_total += seconds(t1 - t0);
        load_total += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    report(state, floor_total, load_total, 3);
    state.counters["file_MB"] = double(f.ogf_size) / 1e6;
}
BENCHMARK(load_ogf_skinned_518k_triangles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Loads the motion file, with use_every_key then using every key of it, as a conversion of all
// its motions does (the keys are decoded when first used).
void time_omf_load(benchmark::State& state, bool use_every_key)
{
    const bench_files& f = files();
    std::vector<uint8_t> bytes(f.omf_size);
    double floor_total = 0, load_total = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        read_whole_file(f.omf, bytes);
        const auto t1 = clock_type::now();
        auto model = std::make_unique<xr_ogf_v4>();
        const bool ok = model->load_omf(f.omf.c_str());
        size_t keys = 0;
        if (ok && use_every_key) {
            for (const auto& motion : model->motions()) {
                for (const auto& track : motion->bone_motions()) {
                    for (const auto& envelope : track->envelopes())
                        keys += envelope->keys().size();
                }
            }
        }
        const auto t2 = clock_type::now();
        if (!ok || model->motions().size() != 200 || (use_every_key && keys == 0))
            state.SkipWithError("the synthetic motion file does not load");
        benchmark::DoNotOptimize(model.get());
        benchmark::DoNotOptimize(keys);
        floor_total += seconds(t1 - t0);
        load_total += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    state.counters["file_MB"] = double(f.omf_size) / 1e6;
    if (use_every_key) {
        // No goal: it shows what the deferred decoding costs in all.
        const double n = double(state.iterations());
        state.counters["floor_ms"] = floor_total / n * 1e3;
        state.counters["load_ms"] = load_total / n * 1e3;
        state.counters["x_floor"] = load_total / floor_total;
    } else {
        report(state, floor_total, load_total, 5);
    }
}

void load_omf_200_motions(benchmark::State& state)
{
    time_omf_load(state, false);
}
BENCHMARK(load_omf_200_motions)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void load_omf_and_use_every_key(benchmark::State& state)
{
    time_omf_load(state, true);
}
BENCHMARK(load_omf_and_use_every_key)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the first use of every key costs at least: storing its keys alone (one 40-byte key per channel
// and frame, in lists of their final sizes, in fresh memory) and decoding its rotations alone
// (three double-precision arc tangents per stored quaternion), each next to the same floor.
void omf_load_parts(benchmark::State& state)
{
    const bench_files& f = files();
    std::vector<size_t> key_counts;
    size_t rotations = 0;
    {
        xr_ogf_v4 model;
        if (!model.load_omf(f.omf.c_str())) {
            state.SkipWithError("the synthetic motion file does not load");
            return;
        }
        for (const auto& motion : model.motions()) {
            for (const auto& track : motion->bone_motions()) {
                for (const auto& envelope : track->envelopes())
                    key_counts.push_back(envelope->keys().size());
                rotations += size_t(motion->frame_end());
            }
        }
    }
    std::vector<uint8_t> bytes(f.omf_size);
    double floor_total = 0, store_total = 0, decode_total = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        read_whole_file(f.omf, bytes);
        const auto t1 = clock_type::now();
        {
            std::vector<xr_key_vec> lists(key_counts.size());
            for (size_t i = 0; i != lists.size(); ++i) {
                lists[i].reserve(key_counts[i]);
                for (size_t k = 0; k != key_counts[i]; ++k) {
                    xr_key& key = lists[i].emplace_back();
                    key.time = f32(k) / 30.0f;
                    key.shape = shape_stepped;
                }
            }
            benchmark::DoNotOptimize(lists.data());
            const auto t2 = clock_type::now();
            store_total += seconds(t2 - t1);
        }
        const auto t3 = clock_type::now();
        f32 sum = 0;
        for (size_t i = 0; i != rotations; ++i) {
            const s16 v = s16(i % 20000);
            sum += ogf_quaternion_angles(v, s16(v / 2), s16(-v / 3), 32767).x;
        }
        benchmark::DoNotOptimize(sum);
        const auto t4 = clock_type::now();
        floor_total += seconds(t1 - t0);
        decode_total += seconds(t4 - t3);
        state.SetIterationTime(seconds(t4 - t3) + seconds(t1 - t0));
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floor_total / n * 1e3;
    state.counters["store_keys_ms"] = store_total / n * 1e3;
    state.counters["decode_rotations_ms"] = decode_total / n * 1e3;
    state.counters["keys_M"] = double(std::accumulate(key_counts.begin(), key_counts.end(), size_t(0))) / 1e6;
    state.counters["rotations_M"] = double(rotations) / 1e6;
}
BENCHMARK(omf_load_parts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Bytes of the arrays a vertex and an index buffer hold.
size_t buffer_bytes(const xr_vbuf& vb)
{
    size_t per_vertex = 0;
    if (vb.has_points())
        per_vertex += sizeof(xr_vector3);
    if (vb.has_normals())
        per_vertex += sizeof(xr_vector3);
    if (vb.has_texcoords())
        per_vertex += sizeof(xr_vector2);
    if (vb.has_second_texcoords())
        per_vertex += sizeof(xr_vector2);
    if (vb.has_influences())
        per_vertex += sizeof(vertex_influence);
    if (vb.has_extra())
        per_vertex += sizeof(vertex_extra);
    return per_vertex * vb.size();
}

size_t model_buffers(const xr_ogf& model)
{
    size_t bytes = buffer_bytes(model.vertices()) + model.indices().size() * sizeof(u16);
    for (const auto& child : model.children())
        bytes += model_buffers(*child);
    for (const auto& lod : model.lods())
        bytes += model_buffers(*lod);
    return bytes;
}

// The process's resident set now and at most since the last reset (kB), from /proc.
size_t status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0)
            return size_t(std::strtoull(line.c_str() + n + 1, nullptr, 10));
    }
    return 0;
}

bool reset_peak_rss()
{
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    return bool(clear_refs);
}

void memory_while_loading_the_skinned_model(benchmark::State& state)
{
    const bench_files& f = files();
    for (auto _ : state) {
        const bool rss = reset_peak_rss();
        const size_t rss_before = status_kb("VmRSS:");
        const size_t heap_before = g_live;
        g_peak = g_live;
        std::unique_ptr<xr_ogf> model = load_ogf(f.ogf.c_str());
        const size_t heap_peak = g_peak - heap_before;
        const size_t heap_held = g_live - heap_before;
        const size_t rss_peak = status_kb("VmHWM:");
        if (!model) {
            state.SkipWithError("the synthetic model does not load");
            break;
        }
        const double file = double(f.ogf_size), buffers = double(model_buffers(*model));
        state.counters["file_MB"] = file / 1e6;
        state.counters["buffers_MB"] = buffers / 1e6;
        state.counters["heap_held_MB"] = double(heap_held) / 1e6;
        state.counters["heap_peak_MB"] = double(heap_peak) / 1e6;
        // The file is mapped while it loads: it counts once, then the heap on top of it.
        state.counters["x_file_and_buffers"] = (file + double(heap_peak)) / (file + buffers);
        state.counters["goal_x_file_and_buffers"] = 1.10;
        if (rss)
            state.counters["rss_rise_MB"] = double(rss_peak > rss_before ? rss_peak - rss_before : 0) * 1024 / 1e6;
    }
}
BENCHMARK(memory_while_loading_the_skinned_model)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
