// The printf-style words of a check, matched against their arguments while compiling, as the
// compiler's format warnings match the arguments of a printf call.
//
// words_fit (format, arguments): true when every conversion of format takes one argument of a
// kind and size that it prints correctly, a '*' width or precision takes an int, and no
// argument is left over. Integers are matched by their size after promotion, either signedness
// (%u and %x take an int, %zu a size_t; %u does not take a size_t); %s takes a C string, %p any
// pointer, %f and its kin a float or a double. Anything else (%n, %ls, a long double, an
// unknown or unfinished conversion) does not fit.
//
// check_words<Args...>: the words of one call, with the place where they are written. It is made
// from a string literal at compile time; words that do not fit Args make the call ill-formed.
//
// check_place: the place of a check in the source, its file relative to the project (the build
// maps the prefix away). Where the standard library lacks std::source_location (clang 14 over
// libstdc++ 12), the compiler builtins it is made of give the same place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace brakka {

#if defined(__cpp_lib_source_location)
using check_place = std::source_location;
#else
class check_place {
public:
    static constexpr check_place current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept
    {
        check_place place;
        place.m_file = file;
        place.m_line = line;
        return place;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    const char* m_file = "";
    unsigned m_line = 0;
};
#endif

namespace check_words_detail {

enum class kind { integer, floating, c_string, pointer, other };

struct argument {
    kind what;
    size_t size;  // of an integer after promotion
};

template <typename T> constexpr argument argument_of()
{
    using U = std::remove_cv_t<std::decay_t<T>>;  // a C string array is passed as its pointer
    if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>)
        return {kind::c_string, 0};
    else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>)
        return {kind::pointer, 0};
    else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>)
        return {kind::floating, 0};
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return {kind::integer, sizeof(U) < sizeof(int) ? sizeof(int) : sizeof(U)};
    else
        return {kind::other, 0};
}

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace check_words_detail

template <size_t n>
constexpr bool words_fit(const char* format, const std::array<check_words_detail::argument, n>& arguments)
{
    using check_words_detail::kind;
    size_t next = 0;
    auto take = [&](kind what, size_t size) {
        if (next == n || arguments[next].what != what || (what == kind::integer && arguments[next].size != size))
            return false;
        ++next;
        return true;
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (*++p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        for (int part = 0; part != 2; ++part) {  // the width, then the precision
            if (part == 1) {
                if (*p != '.')
                    break;
                ++p;
            }
            if (*p == '*') {
                if (!take(kind::integer, sizeof(int)))
                    return false;
                ++p;
            }
            while (check_words_detail::is_digit(*p))
                ++p;
        }
        size_t size = sizeof(int);  // hh and h print an int as well
        char length = 0;
        if (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
            length = *p++;
            if ((length == 'h' || length == 'l') && *p == length) {
                length = length == 'l' ? 'q' : 'h';  // ll, hh
                ++p;
            }
            size = length == 'l'   ? sizeof(long)
                   : length == 'q' ? sizeof(long long)
                   : length == 'z' ? sizeof(size_t)
                   : length == 'j' ? sizeof(intmax_t)
                   : length == 't' ? sizeof(ptrdiff_t)
                                   : sizeof(int);
        }
        bool fits;
        switch (*p) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            fits = length != 'L' && take(kind::integer, size);
            break;
        case 'c':
            fits = length == 0 && take(kind::integer, sizeof(int));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            fits = (length == 0 || length == 'l') && take(kind::floating, 0);
            break;
        case 's':
            fits = length == 0 && take(kind::c_string, 0);
            break;
        case 'p':
            fits = length == 0 && (take(kind::pointer, 0) || take(kind::c_string, 0));
            break;
        default:  // %n, an unknown conversion, or the end of the words
            fits = false;
            break;
        }
        if (!fits)
            return false;
    }
    return next == n;
}

// Not constexpr: reaching it while the words are made fails the build and names the fault.
void printf_words_that_do_not_fit_their_arguments();

template <typename... Args> class check_words {
public:
    // From a string literal where a check is written; the place defaults to the caller's.
    consteval check_words(const char* format, check_place where = check_place::current())
        : m_format(format), m_place(where)
    {
        constexpr std::array<check_words_detail::argument, sizeof...(Args)> arguments = {
            check_words_detail::argument_of<Args>()...};
        if (!words_fit(format, arguments))
            printf_words_that_do_not_fit_their_arguments();
    }
    const char* format() const { return m_format; }
    const check_place& place() const { return m_place; }

private:
    const char* m_format;
    check_place m_place;
};

}  // namespace brakka
