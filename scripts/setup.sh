#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
#   setup.sh           everything: the program, the tests, the benchmarks and the fuzzers
#   setup.sh program   only what the program and its plug-ins need
# Packages are named as every current Debian release names them (no version in the name):
# libclang-rt-dev brings the libFuzzer and sanitizer runtimes of the default clang.
set -euo pipefail

packages=(cmake make g++ pkg-config libtinygltf-dev nlohmann-json3-dev libcli11-dev)
case "${1:-all}" in
  program) ;;
  all) packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang lld libclang-rt-dev) ;;
  *) echo "usage: setup.sh [program]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "run as root or install sudo: apt-get install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
