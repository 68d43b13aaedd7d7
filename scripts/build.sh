#!/usr/bin/env bash
# Builds the program, the host library and the plug-ins into build/release/bin, and nothing
# else: no test suites, no benchmarks. A build folder that scripts/test.sh configured keeps its
# settings (its tests are simply not built here).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" program
jobs=${BRAKKA_JOBS:-$(nproc)}
build="$root/build/release"
fresh=()
[ -f "$build/CMakeCache.txt" ] || fresh=(-DBRAKKA_TESTS=OFF -DBRAKKA_BENCH=OFF)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRAKKA_WERROR=ON "${fresh[@]}" "$@" >/dev/null
# The program target depends on every plug-in it loads.
cmake --build "$build" -j"$jobs" --target brakka
