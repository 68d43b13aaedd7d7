// LZHUF decompression throughput, in bytes of output per second, over a 16 MiB stream of mixed
// data made with the test compressor; then side by side with the plain reference decoder of the
// test support (bit by bit, linear search in the tree update, every byte through the ring) on
// mixed, text, random and zero streams. The side-by-side figures are the median of 7 rounds in
// which the two decoders take turns on the same stream, so that a busy machine slows both
// alike; "ratio" is the library's speed over the reference's. Everything runs on one thread;
// pin it to one core (taskset -c 2 bench_lzhuf) for steadier figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lzhuf_compressor.h"
#include "lzhuf_reference.h"
#include "xr_lzhuf.h"

namespace {

using namespace brakka;

// Text-like words, binary records with slowly changing fields, noise and long runs, in
// blocks of a few KiB, the way game files mix them.
std::vector<u8> mixed_data(size_t size)
{
    static const char* const words[] = {
        "bip01_pelvis", "bip01_spine", "models\\actors\\stalker", "default", "hit_fx", "idle_0", "\r\n", "=", "1.0"};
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

// Words and spaces with line breaks.
std::vector<u8> text_data(size_t size)
{
    static const char* const words[] = {"the",  "zone",    "stalker", "artefact", "anomaly", "bandit",
                                        "duty", "freedom", "pripyat", "mutant",   "\r\n",    "."};
    std::mt19937 rng(777);
    std::vector<u8> data;
    data.reserve(size + 16);
    while (data.size() < size) {
        const char* w = words[rng() % 12];
        data.insert(data.end(), w, w + std::strlen(w));
        data.push_back(' ');
    }
    data.resize(size);
    return data;
}

std::vector<u8> random_data(size_t size)
{
    std::mt19937 rng(4242);
    std::vector<u8> data(size);
    for (u8& b : data)
        b = u8(rng());
    return data;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// goal: the ratio the library's decoder is to reach on this stream.
void versus_reference(benchmark::State& state, const std::vector<u8>& packed, double goal)
{
    const size_t unpacked = lzhuf_reference_decode(packed.data(), packed.size()).bytes.size();
    // Both decoders must give the same bytes, or the race means nothing.
    {
        u8* out = nullptr;
        size_t out_size = 0;
        xr_lzhuf::decompress(out, out_size, packed.data(), packed.size());
        bool same = out_size == unpacked &&
                    lzhuf_reference_decode(packed.data(), packed.size()).bytes == std::vector<u8>(out, out + out_size);
        std::free(out);
        if (!same) {
            state.SkipWithError("the decoders disagree");
            return;
        }
    }
    constexpr int rounds = 7;
    std::vector<double> ours, reference;
    for (auto _ : state) {
        for (int round = 0; round != rounds; ++round) {
            // Take turns at going first, so neither always finds the caches warm.
            for (int turn = 0; turn != 2; ++turn) {
                auto start = std::chrono::steady_clock::now();
                if ((round + turn) % 2 == 0) {
                    u8* out = nullptr;
                    size_t out_size = 0;
                    xr_lzhuf::decompress(out, out_size, packed.data(), packed.size());
                    benchmark::DoNotOptimize(out);
                    std::free(out);
                    ours.push_back(double(unpacked) / seconds_since(start));
                } else {
                    lzhuf_reference_result r = lzhuf_reference_decode(packed.data(), packed.size());
                    benchmark::DoNotOptimize(r.bytes.data());
                    reference.push_back(double(unpacked) / seconds_since(start));
                }
            }
        }
    }
    double a = median(ours);
    double b = median(reference);
    state.counters["ours_B/s"] = a;
    state.counters["reference_B/s"] = b;
    state.counters["ratio"] = a / b;
    state.counters["goal"] = goal;
}

void versus_reference_mixed(benchmark::State& state)
{
    versus_reference(state, stream(), 1.5);
}
void versus_reference_text(benchmark::State& state)
{
    static const std::vector<u8> packed = lzhuf_compress(text_data(8u << 20));
    versus_reference(state, packed, 1.5);
}
void versus_reference_random(benchmark::State& state)
{
    static const std::vector<u8> packed = lzhuf_compress(random_data(4u << 20));
    versus_reference(state, packed, 1.5);
}
void versus_reference_zeros(benchmark::State& state)
{
    static const std::vector<u8> packed = lzhuf_compress(std::vector<u8>(16u << 20, 0));
    versus_reference(state, packed, 10);
}
BENCHMARK(versus_reference_mixed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(versus_reference_text)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(versus_reference_random)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(versus_reference_zeros)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
