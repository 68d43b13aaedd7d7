#!/usr/bin/env bash
# The main job on the bundled samples: builds the program and the plug-ins, lists the
# plug-ins, imports an editable object, then a motion onto a saved skeleton, then the game
# models: a skinned character, a static model, a detail model and a 45-bone character whose
# skeleton is converted; then the way out: the character as an editable object, the motion as
# a .skl, and the information report.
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
run import "$root/samples/actor.ogf" -o "$out/actor.glb"
run import "$root/samples/barrel.ogf" -o "$out/barrel.glb"
run import "$root/samples/grass.dm" -o "$out/grass.glb"
run import "$root/samples/stalker.ogf" --answer yes -o "$out/stalker.glb"
run convert "$root/samples/actor.ogf" -o "$out/actor.object" --yes
run export "$out/walk.glb" -o "$out/walk.skl" --yes
run info "$out/actor.glb"
echo
echo "documents, objects and motions in $out; the plug-ins' logs in $bin/logs/"
