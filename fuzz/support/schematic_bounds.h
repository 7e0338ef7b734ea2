// Size bounds of fuzzed schematics. The readers bound each document (arrays
// included), but a hierarchy multiplies: a few lines can flatten to millions
// of instances, which only cost time under the sanitizers. Targets skip the
// stages after reading when a schematic is larger than they can afford.
#pragma once

#include <cstdint>
#include <string>

#include "schematic/netlist.h"

// Leaf instances of `top` when flattened, saturating at `cap` + 1: a
// sub-component's contents count once per placement, an array counts its
// elements. Memoised per component; a hierarchy deeper than 64 counts as
// too large (the readers have already refused cycles).
uint64_t schematic_leaves(const pl_netlist::RecursiveNetlist& schematic, const std::string& top,
                          uint64_t cap);

// Elements of one instance (1 unless it is an array), saturating at `cap` + 1.
uint64_t instance_elements(const pl_netlist::Instance& instance, uint64_t cap);
