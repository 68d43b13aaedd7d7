// .object files on any bytes. A load either fails and leaves an empty object, or gives an
// object that saves, loads back and saves to exactly the same bytes.
#include <memory>

#include "chunk_builder.h"
#include "fuzz.h"
#include "object_file_fuzz.h"
#include "object_fixtures.h"
#include "xr_object.h"
#include "xr_reader.h"

using namespace brakka;

void brakka_fuzz_seeds(std::vector<std::vector<uint8_t>>& seeds)
{
    std::unique_ptr<xr_object> rich = make_rich_object();
    seeds.push_back(object_file_bytes(*rich));
    seeds.push_back(old_forms_object_file());
    xr_object plain;
    seeds.push_back(object_file_bytes(plain));
    // The whole object chunk packed, as the loader accepts it.
    std::vector<uint8_t> file = object_file_bytes(*rich);
    seeds.push_back(chunk_builder().compressed_chunk(object_chunk_main, file.data() + 8, file.size() - 8).bytes());
    // As editors in wide use write them.
    for (const named_file& f : editor_forms_object_files())
        seeds.push_back(f.bytes);
    // Meshes that refer past what they hold, one index away from loading.
    for (const named_file& f : mesh_reference_object_files())
        seeds.push_back(f.bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_object_file(data, size, &xr_object::load_object_file, object_file_bytes);
}
