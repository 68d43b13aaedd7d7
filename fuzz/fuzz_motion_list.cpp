// Motion list files on any bytes. A load either fails and leaves an empty object, or gives an
// object that saves, loads back and saves to exactly the same bytes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz.h"
#include "object_fixtures.h"
#include "xr_object.h"
#include "xr_reader.h"

using namespace brakka;

namespace {

// In a buffer of its own, so that the sanitizer sees every read past the end.
bool load(xr_object& object, const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    xr_reader r(copy.get(), size);
    return object.load_motions_file(r);
}

}  // namespace

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    seeds.push_back(motion_list_bytes(*rich));
    rich->motions().push_back(std::make_unique<xr_skl_motion>());
    seeds.push_back(motion_list_bytes(*rich));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_object object;
    if (!load(object, data, size)) {
        fail_if(!object.bones().empty() || !object.partitions().empty() || !object.motions().empty());
        return 0;
    }
    const std::vector<uint8_t> first = motion_list_bytes(object);
    xr_object again;
    fail_if(!load(again, first.data(), first.size()));
    fail_if(motion_list_bytes(again) != first);
    return 0;
}
