// Shape records shared by the LVS engine and the geometric checks, below
// both: GDS layers and polygons in micrometres.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tessik_core::shapes {

// (layer number, datatype)
using Layer = std::pair<int32_t, int32_t>;
using LayerPair = std::pair<Layer, Layer>;

// A point and a polygon (its corners in order), micrometres.
using Point = std::pair<double, double>;
using Polygon = std::vector<Point>;

}  // namespace tessik_core::shapes
