// The largest single allocation made through operator new while g_tracking is on. The game
// tests replace operator new once, in test_ogf_v4_robustness.cpp; the other robustness tests
// of this folder read the same probe.
#pragma once

#include <cstddef>

extern bool g_tracking;
extern size_t g_largest;
