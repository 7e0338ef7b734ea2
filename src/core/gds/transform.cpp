/*
 * Composes and applies placement transforms: then chains a child instance under its parent, place
 * and apply map points, and direction maps angles.
 */
#include "core/gds/transform.h"

#include <cmath>
#include <tuple>

namespace tessik_core::gds {

PlacementTransform PlacementTransform::then(const CellInstance& child) const {
  PlacementTransform r;
  std::tie(r.tx, r.ty) = place(child.x, child.y);
  // When the parent mirrors, the child's rotation turns the other way. Example: a mirrored parent
  // at 90 with a child at 30 gives 60.
  r.rotation = mirrored ? std::fmod(rotation - child.rotation + 360.0, 360.0)
                        : std::fmod(rotation + child.rotation, 360.0);
  r.mirrored = mirrored != child.mirrored;
  return r;
}

std::pair<int64_t, int64_t> PlacementTransform::place(int64_t x, int64_t y) const {
  return place(x, y, std::cos(rotation * kDegToRad), std::sin(rotation * kDegToRad));
}

// Example: r 90 under a mirrored rotation of 0 gives 270.
double PlacementTransform::direction(double r) const {
  return std::fmod(rotation + (mirrored ? 360.0 - r : r), 360.0);
}

std::pair<double, double> PlacementTransform::apply(double x, double y) const {
  if (mirrored) y = -y;
  const double c = std::cos(rotation * kDegToRad);
  const double s = std::sin(rotation * kDegToRad);
  return {x * c - y * s + static_cast<double>(tx), x * s + y * c + static_cast<double>(ty)};
}

}  // namespace tessik_core::gds
