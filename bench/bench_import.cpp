// Importing a large skinned game model into an empty host model, against the floor of reading
// its file once into memory, measured in the same run; and the brakka program importing it
// as a whole process, against a process that only reads the file.
//
// The model: the synthetic skinned model of the game model benches (synthetic_models.h),
// 518,400 triangles. Goals: the import at most 6 x the floor, the program at most 5 x the
// reading process (the counters "ratio" and "goal_ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "ms3d_ogf_import.h"
#include "ms_model.h"
#include "synthetic_models.h"
#include "temp_dir.h"
#include "xr_ogf.h"

namespace {

using namespace brakka;
using namespace brakka::bench;

// The synthetic character model of the game model benches: 47 bones (the import asks whether
// to convert it; the answer here is No), eight children of 64,800 triangles.
const synthetic_model_size model_size;

const model_file& the_model()
{
    return large_model_file(model_size);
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
    // Handed over as the plug-in hands it: each child's arrays go once its mesh is in.
    int result = ogf ? model_importer(host::to_handle(model.get())).import_ogf(std::move(ogf)) : -1;
    t.convert = seconds_since(converting);
    t.whole = seconds_since(start);
    if (result != 0)
        std::abort();
    triangles = 0;
    for (const host::mesh& mesh : model->meshes)
        triangles += mesh.triangles.size();
    return t;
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
    if (triangles != size_t(model_size.children) * model_size.grid * model_size.grid * 2)
        state.SkipWithError("the model did not import whole");
    state.counters["file_MB"] = double(f.size) / 1e6;
    state.counters["triangles"] = double(triangles);
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["import_ms"] = best.whole * 1e3;
    state.counters["load_ms"] = best.load * 1e3;
    state.counters["convert_ms"] = best.convert * 1e3;
    state.counters["ratio"] = best.whole / floor;
    state.counters["goal_ratio"] = 6;
}
BENCHMARK(import_vs_floor)->Iterations(1)->Unit(benchmark::kMillisecond);
void program_vs_cat(benchmark::State& state)
{
    const model_file& f = the_model();
    const std::string brakka = std::string(BRAKKA_BIN_DIR) + "/brakka";
    double cat = 0;
    run_figures program;
    for (auto _ : state) {
        cat = best_of(5, [&] { return run_process({"/bin/cat", f.path}); });
        program = best_timed(5, {brakka, "--root", f.dir.path(), "import", f.path});
    }
    state.counters["cat_ms"] = cat * 1e3;
    state.counters["brakka_import_ms"] = program.seconds * 1e3;
    state.counters["ratio"] = program.seconds / cat;
    state.counters["goal_ratio"] = 5;
    // The fastest run's processor time in the program's own code and in the kernel (mostly
    // clearing the fresh memory the host model takes): their own ratios to the read show what
    // each could at most be cut to.
    state.counters["brakka_import_user_ms"] = program.user_seconds * 1e3;
    state.counters["brakka_import_system_ms"] = program.system_seconds * 1e3;
    state.counters["user_ratio"] = program.user_seconds / cat;
}
BENCHMARK(program_vs_cat)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
