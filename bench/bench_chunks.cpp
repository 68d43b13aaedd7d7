// Chunk lookup by id: 1,000 lookups of the 64 ids of a 64-chunk level, in a scrambled order.
// Every search starts at the level's start, so this is the loaders' cost of random access.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chunk_builder.h"
#include "xr_reader.h"

namespace {

using namespace brakka;

// One generated level and one fixed list of ids feed both benchmarks, so their times compare the
// two lookup calls on equal work. Each benchmark sets up its reader outside the timed loop, then
// adds up the chunk sizes it gets and hands the sum to DoNotOptimize so the lookups stay in.
struct level {
    std::vector<u8> file;
    std::vector<u32> ids;  // 1,000 lookups
};

const level& sixty_four_chunks()
{
    static const level l = [] {
        level l;
        std::mt19937 rng(7);
        chunk_builder b;
        // Ids run from 0x1000 to 0x103f in file order, with payloads of 16 to 255 bytes.
        for (u32 id = 0; id != 64; ++id)
            b.open(0x1000 + id).fill(16 + rng() % 240, u8(id)).close();
        l.file = b.bytes();
        std::vector<u32> order(64);
        for (u32 i = 0; i != 64; ++i)
            order[i] = 0x1000 + i;
        // Whole shuffles keep the ids balanced: 16 rounds give 1,024 entries and the cut to 1,000
        // drops 24, so each id is looked up 15 or 16 times.
        while (l.ids.size() < 1000) {
            std::shuffle(order.begin(), order.end(), rng);
            l.ids.insert(l.ids.end(), order.begin(), order.end());
        }
        l.ids.resize(1000);
        return l;
    }();
    return l;
}

void find_chunk_1000_lookups(benchmark::State& state)
{
    const level& l = sixty_four_chunks();
    xr_reader r(l.file.data(), l.file.size());
    for (auto _ : state) {
        size_t total = 0;
        for (u32 id : l.ids)
            total += r.find_chunk(id);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(l.ids.size()));
}
BENCHMARK(find_chunk_1000_lookups)->Unit(benchmark::kMicrosecond);

void open_chunk_1000_lookups(benchmark::State& state)
{
    const level& l = sixty_four_chunks();
    xr_reader r(l.file.data(), l.file.size());
    for (auto _ : state) {
        size_t total = 0;
        // Each id in the list was written by the builder, which the unchecked dereference relies
        // on.
        for (u32 id : l.ids)
            total += r.open_chunk(id)->size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(l.ids.size()));
}
BENCHMARK(open_chunk_1000_lookups)->Unit(benchmark::kMicrosecond);

}  // namespace
