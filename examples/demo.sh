#!/usr/bin/env bash
# The README's demo: the component port table of the bundled example chip.
set -euo pipefail
TESSIK=${1:-tessik}
cd "$(dirname "$0")"
echo "== tessik extract-ports examples/chip.gds"
"$TESSIK" extract-ports chip.gds
