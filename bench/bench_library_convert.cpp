// `brakka convert` of a large skinned game model to an .object on the library's own model, as a
// whole process, against the floor of reading its file and writing a file of the output's size,
// measured in the same run; besides, against the floor that saves its file as the conversion
// does (flushed to the disk and renamed into place); and the same conversion through the host
// (--through-host) against the floor of its own output's size.
//
// The model: the synthetic skinned model of the game model benches (synthetic_models.h),
// 518,400 triangles. Goal: each path's conversion at most 6 x its floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "synthetic_models.h"
#include "temp_dir.h"
#include "xr_file_system.h"
#include "xr_reader.h"

namespace {

using namespace brakka;
using namespace brakka::bench;

// What any conversion pays at least: the input read into memory, a file of the output's size
// written and closed.
double read_and_write(const std::string& input, const std::string& output, size_t output_size)
{
    const auto start = clock_type::now();
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in)
        std::abort();
    std::fseek(in, 0, SEEK_END);
    std::vector<uint8_t> bytes(size_t(std::ftell(in)));
    std::fseek(in, 0, SEEK_SET);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    benchmark::DoNotOptimize(got);
    bytes.resize(output_size, 0x5a);
    std::FILE* out = std::fopen(output.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        std::abort();
    return seconds_since(start);
}

// The same with the output saved as the conversion saves it (a temporary file flushed to the
// disk, then renamed over the target): what the atomic save itself costs.
double read_and_save(const std::string& input, const std::string& output, size_t output_size)
{
    const auto start = clock_type::now();
    std::unique_ptr<xr_reader> r = xr_file_system::instance().open_reader(input.c_str());
    if (!r)
        std::abort();
    std::vector<uint8_t> bytes(r->remaining());
    r->read_raw(bytes.data(), bytes.size());
    bytes.resize(output_size, 0x5a);
    if (!xr_file_system::instance().write_file(output.c_str(), bytes.data(), bytes.size()))
        std::abort();
    return seconds_since(start);
}

size_t file_size(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size_t(size);
}

void convert_vs_floor(benchmark::State& state)
{
    const model_file& f = large_model_file();
    const std::string brakka = std::string(BRAKKA_BIN_DIR) + "/brakka";
    const std::string output = f.dir.file("large.object");
    const std::string host_output = f.dir.file("host.object");
    double floor = 0, saved = 0, host_floor = 0;
    run_figures library, host;
    size_t output_size = 0, host_output_size = 0;
    for (auto _ : state) {
        library = best_timed(5, {brakka, "convert", f.path, "-o", output, "--yes"});
        output_size = file_size(output);
        floor = best_of(5, [&] { return read_and_write(f.path, f.dir.file("floor.bin"), output_size); });
        saved = best_of(5, [&] { return read_and_save(f.path, f.dir.file("saved.bin"), output_size); });
        host = best_timed(
            3, {brakka, "--root", f.dir.path(), "convert", f.path, "-o", host_output, "--yes", "--through-host"});
        host_output_size = file_size(host_output);
        host_floor = best_of(5, [&] { return read_and_write(f.path, f.dir.file("floor.bin"), host_output_size); });
    }
    if (output_size == 0 || host_output_size == 0)
        state.SkipWithError("no output written");
    state.counters["input_MB"] = double(f.size) / 1e6;
    state.counters["output_MB"] = double(output_size) / 1e6;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["library_ms"] = library.seconds * 1e3;
    state.counters["through_host_ms"] = host.seconds * 1e3;
    state.counters["through_host_output_MB"] = double(host_output_size) / 1e6;
    state.counters["through_host_floor_ms"] = host_floor * 1e3;
    state.counters["through_host_ratio"] = host.seconds / host_floor;  // goal: at most 6
    state.counters["ratio"] = library.seconds / floor;                 // goal: at most 6
    // Against the floor that saves as the conversion must (flushed, renamed): for reading the
    // figure, not the goal.
    state.counters["atomic_floor_ms"] = saved * 1e3;
    state.counters["ratio_to_atomic_floor"] = library.seconds / saved;
    // The fastest runs' processor time (all threads) in the program's own code and in the kernel.
    state.counters["library_user_ms"] = library.user_seconds * 1e3;
    state.counters["library_system_ms"] = library.system_seconds * 1e3;
    state.counters["through_host_user_ms"] = host.user_seconds * 1e3;
    state.counters["through_host_system_ms"] = host.system_seconds * 1e3;
}
BENCHMARK(convert_vs_floor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
