#!/usr/bin/env bash
# The README's demo on the bundled example chip (examples/chip.gds and its
# schematic examples/chip.pic.yml): the component port table, the layout's
# extracted netlist reduced to its devices, the schematic in the same form,
# then the LVS check: the layout against its own schematic (passes) and
# against a copy of the schematic with one link taken out (fails, with its
# report written).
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

echo
echo "== tessik lvs chip.gds chip.pic.yml -f yaml    (the layout against its own schematic)"
"$TESSIK" lvs chip.gds chip.pic.yml -f yaml

# A faulty schematic: the link from the ring bank's port o4 to coupler g0_3
# taken out, so the layout makes a connection the schematic does not have.
grep -v 'b0,o4: g0_3,o1' chip.pic.yml > "$out/faulty.pic.yml"
if cmp -s chip.pic.yml "$out/faulty.pic.yml"; then
  echo "demo: the link to remove is not in chip.pic.yml" >&2
  exit 1
fi
# A failing check ends with status 1; anything else is a broken demo.
expect_lvs_failure() {
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "demo: expected the faulty schematic to fail LVS with status 1, got $status" >&2
    exit 1
  fi
}
echo
echo "== tessik lvs chip.gds faulty.pic.yml -f yaml  (the same schematic without the link b0,o4 -> g0_3,o1)"
expect_lvs_failure "$TESSIK" lvs chip.gds "$out/faulty.pic.yml" -f yaml
echo "(exit status 1)"
echo
echo "== tessik lvs chip.gds faulty.pic.yml -o faulty.lyrdb  (the report a layout viewer loads; its items:)"
expect_lvs_failure "$TESSIK" lvs chip.gds "$out/faulty.pic.yml" -o "$out/faulty.lyrdb"
sed -n '/<items>/,/<\/items>/p' "$out/faulty.lyrdb"
echo
echo "== tessik lvs chip.gds faulty.pic.yml -f html -o faulty.html  (the same report as a page to open in a browser)"
# Kept after the demo, unlike the files above.
page_dir=$(realpath -m ../build/demo)
mkdir -p "$page_dir"
expect_lvs_failure "$TESSIK" lvs chip.gds "$out/faulty.pic.yml" -f html -o "$page_dir/faulty.html"
echo "Open the HTML report in a browser: $page_dir/faulty.html"
