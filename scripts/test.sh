#!/usr/bin/env bash
# Builds everything and runs every test: once as released, once more under AddressSanitizer
# and UndefinedBehaviorSanitizer, then each fuzz target for a short while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=${BRAKKA_JOBS:-$(nproc)}
fuzz_seconds=${BRAKKA_FUZZ_SECONDS:-10}

echo "== formatting (.clang-format)"
mapfile -t sources < <(cd "$root" && find source tests fuzz bench tools \( -name '*.cpp' -o -name '*.h' \) | sort)
unformatted=$(cd "$root" && clang-format --dry-run -Werror "${sources[@]}" 2>&1 >/dev/null |
  sed -n 's/^\([^:]*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "these files are not formatted as .clang-format says; run clang-format -i on them:" >&2
  echo "$unformatted" >&2
  exit 1
fi

echo "== release build and tests"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBRAKKA_WERROR=ON -DBRAKKA_TESTS=ON -DBRAKKA_BENCH=ON >/dev/null
cmake --build "$root/build/release" -j"$jobs"
ctest --test-dir "$root/build/release" --output-on-failure -j"$jobs"

echo "== sanitizer build and tests"
cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKKA_WERROR=ON -DBRAKKA_TESTS=ON -DBRAKKA_SANITIZE=ON >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs"

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKKA_FUZZ=ON \
  -DBRAKKA_TESTS=OFF -DBRAKKA_HOST=ON -DBRAKKA_WERROR=ON >/dev/null
cmake --build "$root/build/fuzz" -j"$jobs"
shopt -s nullglob
for seeds in "$root"/build/fuzz/bin/fuzz_*_seeds; do
  target=${seeds%_seeds}
  name=$(basename "$target")
  corpus="$root/build/fuzz/corpus/$name"
  rm -rf "$corpus"; mkdir -p "$corpus"
  "$seeds" "$corpus" 2>"$root/build/fuzz/$name-seeds.log" || { tail -20 "$root/build/fuzz/$name-seeds.log"; exit 1; }
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -close_fd_mask=2 -artifact_prefix="$root/build/fuzz/$name-" "$corpus" 2>"$root/build/fuzz/$name.log" \
    || { tail -50 "$root/build/fuzz/$name.log"; echo "fuzz target $name failed" >&2; exit 1; }
done
echo "all tests passed"
