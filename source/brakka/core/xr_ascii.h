// ASCII-only case folding: file names and keys never depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace brakka {

constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// <0, 0 or >0 as a is before, equal to or after b, ignoring ASCII case.
inline int ascii_icompare(std::string_view a, std::string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i != n; ++i) {
        unsigned char ca = static_cast<unsigned char>(ascii_lower(a[i]));
        unsigned char cb = static_cast<unsigned char>(ascii_lower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool ascii_iequal(std::string_view a, std::string_view b)
{
    return ascii_icompare(a, b) == 0;
}

}  // namespace brakka
