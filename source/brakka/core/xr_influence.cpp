/*
 * Gives a vertex's influences one canonical order, leaving unused entries past count untouched.
 */
#include "xr_influence.h"

#include <algorithm>

namespace brakka {

void vertex_influence::sort()
{
    std::sort(entries, entries + count, [](const entry& a, const entry& b) {
        return a.bone < b.bone || (a.bone == b.bone && a.weight < b.weight);
    });
}

}  // namespace brakka
