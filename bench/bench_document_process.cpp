// The brakka program writing and reading the document of a large skinned game model, as whole
// processes, against processes that only move the same bytes, measured in the same run; and the
// peak memory of each run against that of the import alone.
//
// The model: the synthetic skinned model of the game model benches (synthetic_models.h),
// 518,400 triangles, as bench_process.h writes it. Goals: `import -o big.glb` at most 3 x reading the model plus
// copying a file of the document's size; `show big.glb` at most 5 x reading the document; the peak memory of both at
// most 1.5 x that of `import` alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

using namespace brakka;
using namespace brakka::bench;

size_t file_size(const std::string& path)
{
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size_t(size);
}

void document_processes(benchmark::State& state)
{
    const model_file& f = large_model_file();
    const std::string brakka = std::string(BRAKKA_BIN_DIR) + "/brakka";
    const std::string glb = f.dir.file("large.glb"), copy = f.dir.file("copy.glb");
    auto program = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {brakka, "--root", f.dir.path()});
        return args;
    };
    run_measured(program({"import", f.path, "-o", glb}));
    const size_t document_size = file_size(glb);
    if (document_size == 0) {
        state.SkipWithError("no document was written");
        return;
    }
    run_figures read_model, copy_document, read_document, import, import_glb, show;
    for (auto _ : state) {
        read_model = best_measured({"/bin/cat", f.path});
        copy_document = best_measured({"/bin/cp", glb, copy});
        read_document = best_measured({"/bin/cat", glb});
        import = best_measured(program({"import", f.path}));
        import_glb = best_measured(program({"import", f.path, "-o", glb}));
        show = best_measured(program({"show", glb}));
    }
    const double write_floor = read_model.seconds + copy_document.seconds;
    state.counters["document_MB"] = double(document_size) / 1e6;
    state.counters["floor_cat_ogf_plus_cp_glb_ms"] = write_floor * 1e3;
    state.counters["import_ms"] = import.seconds * 1e3;
    state.counters["import_o_glb_ms"] = import_glb.seconds * 1e3;
    state.counters["import_o_glb_ratio"] = import_glb.seconds / write_floor;  // goal: at most 3
    state.counters["floor_cat_glb_ms"] = read_document.seconds * 1e3;
    state.counters["show_ms"] = show.seconds * 1e3;
    state.counters["show_ratio"] = show.seconds / read_document.seconds;  // goal: at most 5
    state.counters["import_peak_MB"] = import.peak_mb;
    state.counters["import_o_glb_peak_MB"] = import_glb.peak_mb;
    state.counters["show_peak_MB"] = show.peak_mb;
    state.counters["import_o_glb_peak_ratio"] = import_glb.peak_mb / import.peak_mb;  // goal: at most 1.5
    state.counters["show_peak_ratio"] = show.peak_mb / import.peak_mb;                // goal: at most 1.5
    // Where the fastest runs spent their processor time: the program's own code, or the kernel.
    state.counters["import_o_glb_user_ms"] = import_glb.user_seconds * 1e3;
    state.counters["import_o_glb_system_ms"] = import_glb.system_seconds * 1e3;
    state.counters["show_user_ms"] = show.user_seconds * 1e3;
    state.counters["show_system_ms"] = show.system_seconds * 1e3;
}
BENCHMARK(document_processes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
