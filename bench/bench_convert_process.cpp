// The brakka program converting a large skinned game model to an editable object as a whole
// process, against processes that only move the same bytes, measured in the same run: reading
// the input (cat) plus writing a file of the output's size (dd). Goal: at most 6 x.
//
// The model: the synthetic skinned model of the game model benches (synthetic_models.h),
// 518,400 triangles, converted through the host (the importer, the host model, the exporter).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "process_run.h"

namespace {

using namespace brakka;
using namespace brakka::bench;

void convert_through_the_host(benchmark::State& state)
{
    big_model_folder folder;
    const std::string& ogf = folder.ogf;
    const std::string object = folder.dir.file("big.object");
    const std::vector<std::string> convert = folder.brakka({"convert", ogf, "-o", object});
    run_process(convert);  // once ahead, for the output's size
    const uintmax_t output_size = big_model_folder::size_of(object);
    if (output_size == 0) {
        state.SkipWithError("no object was written");
        return;
    }
    const std::vector<std::string> write_output = {"/bin/dd",
                                                   "if=/dev/zero",
                                                   "of=" + folder.dir.file("written.bin"),
                                                   "bs=1M",
                                                   "count=" + std::to_string(output_size),
                                                   "iflag=count_bytes"};
    run_figures read_input, written, converted;
    for (auto _ : state) {
        read_input = best_of({"/bin/cat", ogf});
        written = best_of(write_output);
        // The exporter asks before it replaces a file, and the answer here is No.
        converted = best_of(convert, [&] { std::filesystem::remove(object); });
    }
    const double floor = read_input.seconds + written.seconds;
    state.counters["output_MB"] = double(output_size) / 1e6;
    state.counters["floor_cat_in_plus_dd_out_ms"] = floor * 1e3;
    state.counters["convert_ms"] = converted.seconds * 1e3;
    state.counters["convert_ratio"] = converted.seconds / floor;  // goal: at most 6
}
BENCHMARK(convert_through_the_host)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
