// The brakka program writing and reading the document of a large skinned game model, as whole
// processes, against processes that only move the same bytes, measured in the same run; and the
// peak memory of each run against that of the import alone.
//
// The model: the synthetic skinned model of the game model benches (synthetic_models.h),
// 518,400 triangles. Goals: `import -o big.glb` at most 3 x reading the model plus copying a
// file of the document's size; `show big.glb` at most 5 x reading the document; the peak
// memory of both at most 1.5 x that of `import` alone.
#include <benchmark/benchmark.h>

#include <string>

#include "process_run.h"

namespace {

using namespace brakka;
using namespace brakka::bench;

void document_processes(benchmark::State& state)
{
    big_model_folder folder;
    const std::string& ogf = folder.ogf;
    const std::string glb = folder.dir.file("big.glb"), copy = folder.dir.file("copy.glb");
    run_process(folder.brakka({"import", ogf, "-o", glb}));
    // Only the document's size is kept here: what this process holds, its children start with.
    const uintmax_t document_size = big_model_folder::size_of(glb);
    if (document_size == 0) {
        state.SkipWithError("no document was written");
        return;
    }
    run_figures read_model, copy_document, read_document, import, import_glb, show;
    for (auto _ : state) {
        read_model = best_of({"/bin/cat", ogf});
        copy_document = best_of({"/bin/cp", glb, copy});
        read_document = best_of({"/bin/cat", glb});
        import = best_of(folder.brakka({"import", ogf}));
        import_glb = best_of(folder.brakka({"import", ogf, "-o", glb}));
        show = best_of(folder.brakka({"show", glb}));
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
}
BENCHMARK(document_processes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
