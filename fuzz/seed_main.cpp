// Writes a fuzz target's seed corpus into the folder named on the command line.
#include <cstdio>
#include <string>

#include "fuzz.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> seeds;
    brakka_fuzz_seeds(seeds);
    for (size_t i = 0; i != seeds.size(); ++i) {
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
            std::fprintf(stderr, "can't write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
        // Each seed also runs once here, so a seed that breaks the loader fails at once.
        LLVMFuzzerTestOneInput(seeds[i].data(), seeds[i].size());
    }
    return 0;
}
