#!/usr/bin/env bash
# The main job on the bundled samples: builds the program and the plug-ins, lists the
# plug-ins, imports an editable object, then a motion onto a saved skeleton.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
bin="$root/build/release/bin"
out="$root/build/demo"
mkdir -p "$out"

run() { echo; echo "\$ brakka $*"; "$bin/brakka" "$@"; }

run plugins
run import "$root/samples/box.object" -o "$out/box.glb"
run make "$root/samples/skeleton.json" -o "$out/skeleton.glb"
run import "$root/samples/walk.skl" --into "$out/skeleton.glb" -o "$out/walk.glb"
run show "$out/walk.glb"
echo
echo "documents in $out; the plug-ins' log in $bin/logs/"
