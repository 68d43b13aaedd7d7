// ASCII-only case folding for the host program: extensions, answers and file patterns never
// depend on the locale. The library and the platform layer have their own (the layers do not
// include each other).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace brakka::host {

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string s)
{
    for (char& c : s)
        c = ascii_lower(c);
    return s;
}

inline bool ascii_iequal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace brakka::host
