// Motion list files on any bytes. A load either fails and leaves an empty object, or gives an
// object that saves, loads back and saves to exactly the same bytes.
#include <memory>

#include "fuzz.h"
#include "object_file_fuzz.h"
#include "object_fixtures.h"
#include "xr_object.h"
#include "xr_reader.h"

using namespace brakka;

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    seeds.push_back(motion_list_bytes(*rich));
    rich->motions().push_back(std::make_unique<xr_skl_motion>());
    seeds.push_back(motion_list_bytes(*rich));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_object_file(data, size, &xr_object::load_motions_file, motion_list_bytes);
}
