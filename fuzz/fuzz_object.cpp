// .object files on any bytes. A load either fails and leaves an empty object, or gives an
// object that saves, loads back and saves to exactly the same bytes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chunk_builder.h"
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
    return object.load_object_file(r);
}

bool empty(const xr_object& object)
{
    return object.surfaces().empty() && object.meshes().empty() && object.bones().empty() &&
           object.motions().empty() && object.partitions().empty();
}

}  // namespace

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    seeds.push_back(object_file_bytes(*rich));
    seeds.push_back(old_forms_object_file());
    xr_object plain;
    seeds.push_back(object_file_bytes(plain));
    // The whole object chunk packed, as the loader accepts it.
    std::vector<uint8_t> file = object_file_bytes(*rich);
    seeds.push_back(chunk_builder()
                        .compressed_chunk(object_chunk_main, file.data() + 8, file.size() - 8)
                        .bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xr_object object;
    if (!load(object, data, size)) {
        fail_if(!empty(object));
        return 0;
    }
    const std::vector<uint8_t> first = object_file_bytes(object);
    xr_object again;
    fail_if(!load(again, first.data(), first.size()));
    fail_if(object_file_bytes(again) != first);
    return 0;
}
