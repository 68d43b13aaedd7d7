// ASCII-only case folding for the host program: extensions, answers and file patterns never
// depend on the locale. The library and the platform layer have their own (the layers do not
// include each other).
#pragma once

#include <string_view>

namespace brakka::host {

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i != a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace brakka::host
