// Reading a name from the host.
//
// The host's name getters (msBone_GetName, msBone_GetParentName, msMaterial_GetName,
// msMesh_GetName, msMaterial_GetDiffuseTexture) copy at most the buffer's size into the
// caller's buffer and leave a name that fills it unterminated. Every name the plug-ins read
// goes through ms3d_read_name, which terminates it: the result holds at most n characters.
#pragma once

#include <cstddef>
#include <string>

#include "ms_model_lib.h"

namespace brakka {

// Bone, parent and material names: the host's 32 characters.
constexpr size_t ms3d_name_size = 32;
// Texture paths.
constexpr size_t ms3d_texture_size = 260;

// The name that get copies into a buffer of n characters, as read by
// ms3d_read_name<ms3d_name_size>(msBone_GetName, bone).
template <size_t n, typename Handle> std::string ms3d_read_name(void (*get)(Handle*, char*, int), Handle* handle)
{
    static_assert(n > 0 && n < 0x10000);
    // One byte behind the host's n, so that a full buffer still ends; zero-filled, so that a
    // host that copies nothing leaves an empty name.
    char buffer[n + 1] = {};
    get(handle, buffer, int(n));
    buffer[n] = '\0';
    return buffer;
}

}  // namespace brakka
