// What the robustness tests of the game models share: each variant of a file is loaded from a
// buffer of its exact size, so that the sanitizer build sees any read past the end, while an
// allocation probe watches that no single allocation exceeds what the file's bytes can justify
// (a count the data cannot hold must fail before anything is allocated).
//
// The probe replaces operator new for the whole test program (robustness_sweep.cpp) and records
// the largest single allocation made while g_tracking is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

extern bool g_tracking;
extern size_t g_largest;

namespace brakka {

class xr_reader;

struct sweep_outcome {
    size_t loaded = 0;
    size_t failed = 0;
};

// Decoded data may outgrow the file: keys take 40 bytes for the 8 of a stored rotation, and
// lists grow by doubling. Anything past this is a count that was trusted.
size_t allocation_limit(size_t file_size);

// Loads the file in r and reads what loaded; true when it loaded. what and where name the
// variant in a failure message.
using sweep_load = std::function<bool(xr_reader& r, const char* what, size_t where)>;

// One variant: loaded under the probe, its largest allocation checked, counted in result.
void try_variant(const std::vector<uint8_t>& bytes, const sweep_load& load, sweep_outcome& result, const char* what,
                 size_t where);

// Every prefix shorter than the file (where: the length).
sweep_outcome cut_file(const std::vector<uint8_t>& file, const sweep_load& load, const char* what);

// Every byte of the file changed in turn to each of six values that differ from it (its
// complement, one more, one less, 0x80, 0, 0x7f; where: the offset).
sweep_outcome change_every_byte(const std::vector<uint8_t>& file, const sweep_load& load, const char* what);

}  // namespace brakka
