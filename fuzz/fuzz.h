// What every fuzz target provides besides LLVMFuzzerTestOneInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The seed corpus, made in code by the fixture writers.
void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Stops the run so that libFuzzer keeps the input: a property the code promises did not hold.
inline void fail_if(bool condition)
{
    if (condition)
        std::abort();
}
