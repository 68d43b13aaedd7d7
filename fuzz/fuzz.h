// What every fuzz target provides besides LLVMFuzzerTestOneInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The seed corpus, made in code by the fixture writers.
void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
