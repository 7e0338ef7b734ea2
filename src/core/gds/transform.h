// Placement transforms: where a cell's contents land in the frame of the cell
// that places it, through any depth of hierarchy. Extraction places ports
// with them and the geometric checks place shapes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/gds/gds_data.h"

namespace tessik_core::gds {

constexpr double kDegToRad = 0.017453292519943295;

// Float to signed 64-bit: nearest, halves away from zero, saturating, NaN -> 0.
// Inline: the port matching calls it for every candidate pair.
inline int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// a + b, saturating at the 64-bit limits.
inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// Mirror about the x axis first, then rotate counter-clockwise, then move by
// (tx, ty). The origin is whole database units of the frame it lands in.
struct PlacementTransform {
  int64_t tx = 0;
  int64_t ty = 0;
  double rotation = 0.0;  // degrees
  bool mirrored = false;

  // The placement of an instance `child` of a cell that is itself placed with
  // this transform: rotation P.rot - I.rot + 360 when this mirrors, else
  // I.rot + P.rot, modulo 360; the child origin mirrored, rotated, rounded to
  // whole units and added to this origin; mirrored when exactly one mirrors.
  PlacementTransform then(const CellInstance& child) const;

  // A point of the placed cell in the landing frame, unrounded.
  std::pair<double, double> apply(double x, double y) const;

  // A point of the placed cell in whole units of the landing frame: mirrored,
  // rotated, rounded with round_to_i64, then moved (saturating).
  std::pair<int64_t, int64_t> place(int64_t x, int64_t y) const;
  // The same with the cosine and sine of `rotation` given, for callers that
  // place many points under one rotation.
  std::pair<int64_t, int64_t> place(int64_t x, int64_t y, double cos_r, double sin_r) const {
    const double px = static_cast<double>(x);
    double py = static_cast<double>(y);
    if (mirrored) py = -py;
    return {saturating_add(round_to_i64(cos_r * px - sin_r * py), tx),
            saturating_add(round_to_i64(sin_r * px + cos_r * py), ty)};
  }

  // A direction of the placed cell (degrees) in the landing frame: 360 - r
  // when mirrored, plus the rotation, modulo 360 with the sign of the sum.
  double direction(double r) const;
};

}  // namespace tessik_core::gds
