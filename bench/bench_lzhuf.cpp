// LZHUF decompression throughput, in bytes of output per second, over a 16 MiB stream of mixed
// data made with the test compressor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lzhuf_compressor.h"
#include "xr_lzhuf.h"

namespace {

using namespace brakka;

// Text-like words, binary records with slowly changing fields, noise and long runs, in
// blocks of a few KiB, the way game files mix them.
std::vector<u8> mixed_data(size_t size)
{
    static const char* const words[] = {"bip01_pelvis", "bip01_spine", "models\\actors\\stalker",
                                        "default", "hit_fx", "idle_0", "\r\n", "=", "1.0"};
    std::mt19937 rng(12345);
    std::vector<u8> data;
    data.reserve(size + 8192);
    while (data.size() < size) {
        switch (rng() % 4) {
        case 0:
            for (int i = 0, n = 100 + int(rng() % 400); i != n; ++i) {
                const char* w = words[rng() % 9];
                data.insert(data.end(), w, w + std::strlen(w));
                data.push_back(' ');
            }
            break;
        case 1:
            for (u32 i = 0, n = 200 + rng() % 800; i != n; ++i) {
                float f = float(i) * 0.01f + float(rng() % 8) * 0.001f;
                u8 b[4];
                std::memcpy(b, &f, 4);
                data.insert(data.end(), b, b + 4);
                data.push_back(u8(i));
                data.push_back(u8(i >> 8));
            }
            break;
        case 2:
            for (int i = 0, n = 500 + int(rng() % 2000); i != n; ++i)
                data.push_back(u8(rng()));
            break;
        default:
            data.insert(data.end(), 1000 + rng() % 20000, u8(rng() % 4));
            break;
        }
    }
    data.resize(size);
    return data;
}

const std::vector<u8>& stream()
{
    static const std::vector<u8> packed = lzhuf_compress(mixed_data(16u << 20));
    return packed;
}

void decompress_mixed_16mib(benchmark::State& state)
{
    const std::vector<u8>& packed = stream();
    size_t out_size = 0;
    for (auto _ : state) {
        u8* out = nullptr;
        xr_lzhuf::decompress(out, out_size, packed.data(), packed.size());
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out_size));
    state.counters["ratio"] = double(packed.size()) / double(out_size);
}
BENCHMARK(decompress_mixed_16mib)->Unit(benchmark::kMillisecond);

}  // namespace
