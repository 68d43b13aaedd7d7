// The bone influences of one vertex: up to four (bone, weight) pairs, the one type that the game
// models, the editable meshes, the plug-ins and the host program share.
//
// Contract.
// - Entries [0, count) are the vertex's pairs; entries at and beyond count hold bone 0 and
//   weight 1. add() needs room (check).
// - sort() orders ascending by bone, equal bones by weight; sort_by_weight() orders by weight,
//   largest first, equal weights keeping their order (the order bytes of outputs depend on).
#pragma once

#include "xr_log.h"
#include "xr_types.h"

namespace brakka {

struct vertex_influence {
    static constexpr u32 max_entries = 4;

    struct entry {
        u32 bone = 0;
        f32 weight = 1.0f;
        bool operator==(const entry&) const = default;
    };

    entry entries[max_entries];
    u32 count = 0;

    // Appends (bone, weight); the record must have room (check).
    void add(u32 bone, f32 weight);
    // True when an entry [0, count) names this bone.
    bool has(u32 bone) const;
    // Ascending by bone index, equal bones by weight.
    void sort();
    // Largest weight first; equal weights keep their order.
    void sort_by_weight();
    bool operator==(const vertex_influence&) const = default;
};

// In line: the vertex readers and the importer call these for every vertex of a large model.

inline void vertex_influence::add(u32 bone, f32 weight)
{
    check(count < max_entries);
    entries[count].bone = bone;
    entries[count].weight = weight;
    ++count;
}

inline bool vertex_influence::has(u32 bone) const
{
    for (u32 i = 0; i != count; ++i) {
        if (entries[i].bone == bone)
            return true;
    }
    return false;
}

inline void vertex_influence::sort_by_weight()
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
