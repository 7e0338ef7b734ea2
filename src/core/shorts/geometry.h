// Polygon booleans for the geometric checks, on an integer grid.
//
// Shapes arrive as rings of doubles (micrometres or database units); the
// boolean operations run on integers. Every coordinate is multiplied by a
// grid scale and rounded to the nearest integer. The scale is a power of ten
// with at least ten grid units per database unit, so a shape drawn on the
// database grid lands on grid points exactly, a turned shape keeps a tenth of
// a database unit, and thresholds in micrometres (0.001 square micrometres,
// 0.1 micrometres) are whole numbers of grid units and compare exactly.
//
// Union and intersection come from Clipper (the only file that includes it
// is geometry.cpp). Clipper's intersection drops shapes that only touch, so
// `intersects`, which must count touching, is our own test in exact 128-bit
// arithmetic. Coordinates are limited to |v| <= kMaxGridCoordinate, which
// keeps every cross product of that test inside 128 bits and every
// coordinate inside Clipper's range; a ring beyond it is refused by
// `to_grid`, and the caller skips it with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/shapes.h"

namespace tessik_core::shorts::geometry {

__extension__ typedef __int128 Int128;

using shapes::Point;
using shapes::Polygon;

struct GridPoint {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const GridPoint&, const GridPoint&) = default;
};

// A ring of grid points, not closed (the last point is not the first again).
using Ring = std::vector<GridPoint>;

// Closed box; two boxes that share only an edge or a corner touch.
struct Box {
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = -1;
  int64_t y1 = -1;

  bool empty() const { return x0 > x1 || y0 > y1; }
  bool touches(const Box& o) const {
    return !empty() && !o.empty() && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
  void add(const GridPoint& p);
  void add(const Box& b);
};

// Rings read with the even-odd rule; the rings of a region made by `unite`
// do not cross each other (outer rings counter-clockwise, holes clockwise).
struct Region {
  std::vector<Ring> rings;
  Box box;

  bool empty() const { return rings.empty(); }
};

// One connected piece of a boolean result: its outer ring and its holes.
struct Piece {
  Ring outer;
  std::vector<Ring> holes;
};

// 2^61: differences of two coordinates fit in 63 bits and cross products of
// differences, and their sums, in 127.
constexpr int64_t kMaxGridCoordinate = int64_t{1} << 61;

// Grid units per micrometre for a layout whose database unit is `dbu`
// micrometres: the smallest power of ten that is at least 10 / dbu, and never
// below 10^4 (0.1 nm). 10^4 for the usual 1 nm unit.
double grid_units_per_um(double dbu);

// The ring scaled by `scale` and rounded to the nearest grid point (halves
// away from zero). A closing point equal to the first is dropped. Nothing
// when a coordinate is not a number or beyond kMaxGridCoordinate.
std::optional<Ring> to_grid(const Polygon& ring, double scale);

// The ring divided by `scale`, closed by repeating its first point.
Polygon from_grid(const Ring& ring, double scale);

Box bounds(const Ring& ring);
Box bounds(const std::vector<Ring>& rings);

// Twice the signed area (counter-clockwise positive), exact.
Int128 twice_signed_area(const Ring& ring);

// Union of the even-odd interiors of the rings (each ring filled on its own,
// then all of them united): the region that uniting them one at a time gives.
// Nothing, with `error` set, when the polygon library fails.
std::optional<Region> unite(const std::vector<Ring>& rings, std::string* error);

// The intersection of two regions as pieces. Shapes that only touch give no
// piece. Nothing, with `error` set, when the polygon library fails.
std::optional<std::vector<Piece>> intersection(const Region& a, const Region& b,
                                               std::string* error);

// Whether two sets of rings (each read with the even-odd rule) share at least
// one point, touching edges and corners included. Exact. Boxes may be passed
// when the caller has them.
bool intersects(const std::vector<Ring>& a, const Box& box_a, const std::vector<Ring>& b,
                const Box& box_b);
inline bool intersects(const Region& a, const Region& b) {
  return intersects(a.rings, a.box, b.rings, b.box);
}

}  // namespace tessik_core::shorts::geometry
