// Large game models made in code, of the size the speed goals are measured on: a skinned
// character model and a motion file. Shared by the benchmarks (and by any later bench or test
// that needs a model this big).
//
// Model: OGF v4 animated skeleton (type 3) with a motion reference (chunk 19) instead of
// motions, `bones` bones with IK data, and `children` embedded children of type 5, each a grid
// of (grid + 1)² two-bone vertices (format 2, 64 bytes) and 2 grid² triangles. The defaults,
// 8 children of 181 × 181 vertices and 47 bones, give 32,761 vertices and 64,800 triangles per
// child, 518,400 triangles and about 20 MB in all.
//
// Motion file: chunks 15 and 14 of `motions` motions over `bones` bones (one partition of all),
// `frames` frames each; every track has animated rotations, and its translation is animated
// (16-bit steps for odd bones, 8-bit for every fourth) or constant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brakka {

struct synthetic_model_size {
    unsigned children = 8;
    unsigned grid = 180;
    unsigned bones = 47;
};

struct synthetic_motion_size {
    unsigned motions = 200;
    unsigned bones = 47;
    unsigned frames = 100;
};

// Names "bone00", "bone01", ...; bone i > 0 hangs below bone (i - 1) / 2.
std::string synthetic_bone_name(unsigned i);

std::vector<uint8_t> synthetic_skinned_ogf(const synthetic_model_size& size = {});
std::vector<uint8_t> synthetic_omf(const synthetic_motion_size& size = {});

}  // namespace brakka
