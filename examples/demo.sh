#!/usr/bin/env bash
# The README's demo on the bundled example chip (examples/chip.gds and its
# schematic examples/chip.pic.yml): the component port table, the layout's
# extracted netlist reduced to its devices, and the schematic in the same
# form, so the two can be compared by eye.
set -euo pipefail
TESSIK=${1:-tessik}
# A relative path to the executable is taken from where the script was called.
case "$TESSIK" in */*) TESSIK=$(realpath "$TESSIK") ;; esac
cd "$(dirname "$0")"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== tessik extract-ports chip.gds"
"$TESSIK" extract-ports chip.gds

echo
echo "== tessik extract chip.gds -o layout.yml; tessik simplify layout.yml --remove-twoports all"
"$TESSIK" extract chip.gds -o "$out/layout.yml"
"$TESSIK" simplify "$out/layout.yml" --remove-twoports all

echo
echo "== tessik convert chip.pic.yml | first lines (the schematic, flattened)"
"$TESSIK" convert chip.pic.yml -o "$out/schematic.yml"
head -n 20 "$out/schematic.yml"
