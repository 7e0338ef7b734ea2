// A few well-formed layouts as fuzz seeds: every element kind,
// transformations, arrays, properties, port/pin metadata, a hierarchy that
// connects, a reference cycle and a Latin-1 cell name.
#pragma once

#include <vector>

#include "fuzz_seeds.h"

std::vector<FuzzSeed> gds_seeds();
