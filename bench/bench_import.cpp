// Importing a large skinned game model into an empty host model, against the floor of reading
// its file once into memory, measured in the same run; and the brakka program importing it
// as a whole process, against a process that only reads the file.
//
// The model: an animated skeleton of 45 bones with eight children, each a grid of 181 x 181
// two-bone vertices and 64,800 triangles: 518,400 triangles in all. Goals: the import at most
// 6 x the floor, the program under 10 x the reading process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ms3d_ogf_import_test.h"
#include "ms_model.h"
#include "ogf_fixtures.h"
#include "temp_dir.h"
#include "xr_ogf_v4.h"

extern char** environ;

namespace {

using namespace brakka;
using clock_type = std::chrono::steady_clock;

constexpr unsigned grid = 180;       // 2 x 180 x 180 = 64,800 triangles per child
constexpr unsigned children = 8;     // 518,400 triangles
constexpr unsigned bone_count = 45;  // a ShoC character: the import asks, the bench answers No

std::vector<uint8_t> large_skinned_model()
{
    std::vector<ogf_bone> bones(bone_count);
    for (unsigned i = 0; i != bone_count; ++i) {
        bones[i].name = "bone" + std::to_string(i);
        if (i != 0)
            bones[i].parent = "bone" + std::to_string((i - 1) / 2);
    }
    // The grid's vertices all share one normal; a real mesh has one per vertex, which is what
    // the host's normal lists have to cope with.
    std::vector<ogf_vertex> vertices = grid_vertices(grid, bone_count);
    for (size_t i = 0; i != vertices.size(); ++i) {
        const float a = float(i % 181) * 0.0347f, b = float(i / 181) * 0.0173f;
        vertices[i].norm[0] = std::cos(a) * std::sin(b);
        vertices[i].norm[1] = std::cos(b);
        vertices[i].norm[2] = std::sin(a) * std::sin(b);
    }
    const std::vector<uint16_t> indices = grid_indices(grid);
    chunk_builder file;
    file.chunk(ogf_chunk_header, ogf4_header_payload(mt4_rigid_skeleton));
    file.open(ogf4_chunk_children);
    for (unsigned c = 0; c != children; ++c) {
        chunk_builder child;
        child.chunk(ogf_chunk_header, ogf4_header_payload(mt4_plain_2));
        child.chunk(ogf4_chunk_texture, ogf_texture_payload("act\\part" + std::to_string(c), "models\\model"));
        child.chunk(ogf4_chunk_vertices, ogf4_vertices_payload(vf_2link_short, vertices));
        child.chunk(ogf4_chunk_indices, ogf4_indices_payload(indices));
        file.chunk(c, child);
    }
    file.close();
    file.chunk(ogf4_chunk_bone_names, ogf4_bone_names_payload(bones));
    file.chunk(ogf4_chunk_ik_data, ogf4_ik_data_payload(bones));
    return file.bytes();
}

struct model_file {
    temp_dir dir;
    std::string path;
    size_t size = 0;
};

const model_file& the_model()
{
    static const model_file* f = [] {
        auto* m = new model_file;
        const std::vector<uint8_t> bytes = large_skinned_model();
        m->dir.write("large.ogf", bytes);
        m->path = m->dir.file("large.ogf");
        m->size = bytes.size();
        return m;
    }();
    return *f;
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reading the file once into memory: what any import has to pay at least.
double read_once(const std::string& path)
{
    const auto start = clock_type::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<uint8_t> bytes(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(bytes.data());
    return seconds_since(start);
}

struct import_times {
    double load = 0, convert = 0, whole = 0;
};

// The whole import: load the model from its file, convert it into an empty host model.
import_times import_once(const std::string& path, size_t& triangles)
{
    auto model = std::make_unique<host::model>();
    import_times t;
    const auto start = clock_type::now();
    std::unique_ptr<xr_ogf> ogf = load_ogf(path.c_str());
    t.load = seconds_since(start);
    const auto converting = clock_type::now();
    int result = ogf ? model_importer(host::to_handle(model.get())).import_ogf(*ogf) : -1;
    ogf.reset();
    t.convert = seconds_since(converting);
    t.whole = seconds_since(start);
    if (result != 0)
        std::abort();
    triangles = 0;
    for (const host::mesh& mesh : model->meshes)
        triangles += mesh.triangles.size();
    return t;
}

template <typename F> double best_of(int runs, F&& run)
{
    double best = 1e30;
    for (int i = 0; i != runs; ++i)
        best = std::min(best, run());
    return best;
}

void import_vs_floor(benchmark::State& state)
{
    const model_file& f = the_model();
    size_t triangles = 0;
    double floor = 0;
    import_times best;
    best.whole = 1e30;
    for (auto _ : state) {
        floor = best_of(5, [&] { return read_once(f.path); });
        for (int i = 0; i != 5; ++i) {
            import_times t = import_once(f.path, triangles);
            if (t.whole < best.whole)
                best = t;
        }
    }
    if (triangles != size_t(children) * grid * grid * 2)
        state.SkipWithError("the model did not import whole");
    state.counters["file_MB"] = double(f.size) / 1e6;
    state.counters["triangles"] = double(triangles);
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["import_ms"] = best.whole * 1e3;
    state.counters["load_ms"] = best.load * 1e3;
    state.counters["convert_ms"] = best.convert * 1e3;
    state.counters["ratio"] = best.whole / floor;  // goal: at most 6
}
BENCHMARK(import_vs_floor)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs a program with standard output and error sent nowhere; its wall time.
double run_process(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return t;
}

void program_vs_cat(benchmark::State& state)
{
    const model_file& f = the_model();
    const std::string brakka = std::string(BRAKKA_BIN_DIR) + "/brakka";
    double cat = 0, program = 0;
    for (auto _ : state) {
        cat = best_of(5, [&] { return run_process({"/bin/cat", f.path}); });
        program = best_of(5, [&] { return run_process({brakka, "--root", f.dir.path(), "import", f.path}); });
    }
    state.counters["cat_ms"] = cat * 1e3;
    state.counters["brakka_import_ms"] = program * 1e3;
    state.counters["ratio"] = program / cat;  // goal: below 10
}
BENCHMARK(program_vs_cat)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
