// The bone influences of one vertex: up to four (bone, weight) pairs, the one type that the game
// models, the editable meshes, the plug-ins and the host program share.
//
// Contract.
// - Entries [0, count) are the vertex's pairs; entries at and beyond count hold bone 0 and
//   weight 1. add() needs room (check).
// - sort() orders ascending by bone, equal bones by weight; sort_by_weight() orders by weight,
//   largest first, equal weights keeping their order (the order bytes of outputs depend on).
#pragma once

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

}  // namespace brakka
