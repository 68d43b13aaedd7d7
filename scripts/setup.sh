#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing, and the Khronos glTF
# validator (npm package gltf-validator) that the document tests run, into build/gltf-validator.
#   setup.sh           everything: the program, the tests, the benchmarks and the fuzzers
#   setup.sh program   only what the program and its plug-ins need
# Packages are named as every current Debian release names them (no version in the name):
# libclang-rt-dev brings the libFuzzer and sanitizer runtimes of the default clang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
validator_version=2.0.0-dev.3.10

packages=(cmake make g++ pkg-config libtinygltf-dev nlohmann-json3-dev libcli11-dev libsquish-dev libpng-dev)
mode=${1:-all}
case "$mode" in
  program) ;;
  all)
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang lld libclang-rt-dev clang-format)
    # node and npm may come from elsewhere than Debian; Debian's are installed only when missing.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *) echo "usage: setup.sh [program]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run as root or install sudo: apt-get install ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$mode" = all ] || exit 0
validator="$root/build/gltf-validator"
installed=$(sed -n 's/^ *"version": *"\(.*\)",*$/\1/p' "$validator/node_modules/gltf-validator/package.json" 2>/dev/null || true)
if [ "$installed" != "$validator_version" ]; then
  echo "installing gltf-validator $validator_version into $validator"
  mkdir -p "$validator"
  # Without it the rest still builds and runs; the validator tests then fail under CI and are
  # skipped elsewhere, saying why.
  npm install --prefix "$validator" --no-audit --no-fund --no-save "gltf-validator@$validator_version" >/dev/null \
    || echo "setup: could not install gltf-validator $validator_version with npm; the document validator tests need it" >&2
fi
