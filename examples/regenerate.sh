#!/usr/bin/env bash
# Regenerates the bundled example chip (chip.gds, chip.pic.yml) with the
# synthetic chip generator: two units of a ring bank with its grating couplers
# and pads, hierarchical, seed 7. The output is byte-for-byte reproducible.
set -euo pipefail
cd "$(dirname "$0")"
python3 ../bench/chipgen.py --size 158 --seed 7 --out chip
