// The property the three editable-object file fuzzers share: a load either fails and leaves an
// empty object, or gives an object that saves, loads back and saves to exactly the same bytes.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz.h"
#include "xr_object.h"
#include "xr_reader.h"

namespace brakka {

using object_file_loader = bool (xr_object::*)(xr_reader&);
using object_file_saver = std::vector<uint8_t> (*)(const xr_object&);

// In a buffer of its own, so that the sanitizer sees every read past the end.
inline bool load_exact_copy(xr_object& object, object_file_loader load, const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    xr_reader r(copy.get(), size);
    return (object.*load)(r);
}

inline int fuzz_object_file(const uint8_t* data, size_t size, object_file_loader load, object_file_saver save)
{
    xr_object object;
    if (!load_exact_copy(object, load, data, size)) {
        fail_if(!object.surfaces().empty() || !object.meshes().empty() || !object.bones().empty() ||
                !object.motions().empty() || !object.partitions().empty());
        return 0;
    }
    const std::vector<uint8_t> first = save(object);
    xr_object again;
    fail_if(!load_exact_copy(again, load, first.data(), first.size()));
    fail_if(save(again) != first);
    return 0;
}

}  // namespace brakka
