#include "xr_influence.h"

#include <algorithm>

#include "xr_log.h"

namespace brakka {

void vertex_influence::add(u32 bone, f32 weight)
{
    check(count < max_entries);
    entries[count].bone = bone;
    entries[count].weight = weight;
    ++count;
}

bool vertex_influence::has(u32 bone) const
{
    for (u32 i = 0; i != count; ++i) {
        if (entries[i].bone == bone)
            return true;
    }
    return false;
}

void vertex_influence::sort()
{
    std::sort(entries, entries + count, [](const entry& a, const entry& b) {
        return a.bone < b.bone || (a.bone == b.bone && a.weight < b.weight);
    });
}

void vertex_influence::sort_by_weight()
{
    // Insertion sort: stable, and no allocation for four entries (std::stable_sort makes one for
    // every vertex).
    for (u32 i = 1; i < count; ++i) {
        const entry e = entries[i];
        u32 j = i;
        for (; j != 0 && entries[j - 1].weight < e.weight; --j)
            entries[j] = entries[j - 1];
        entries[j] = e;
    }
}

}  // namespace brakka
