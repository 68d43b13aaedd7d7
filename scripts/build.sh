#!/usr/bin/env bash
# Builds the program, the host library and the plug-ins into build/release/bin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=${BRAKKA_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBRAKKA_WERROR=ON "$@" >/dev/null
cmake --build "$root/build/release" -j"$jobs"
