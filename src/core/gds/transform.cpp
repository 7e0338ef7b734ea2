#include "core/gds/transform.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace tessik_core::gds {

int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

PlacementTransform PlacementTransform::then(const CellInstance& child) const {
  PlacementTransform r;
  std::tie(r.tx, r.ty) = place(child.x, child.y);
  r.rotation = mirrored ? std::fmod(rotation - child.rotation + 360.0, 360.0)
                        : std::fmod(rotation + child.rotation, 360.0);
  r.mirrored = mirrored != child.mirrored;
  return r;
}

std::pair<int64_t, int64_t> PlacementTransform::place(int64_t x, int64_t y) const {
  return place(x, y, std::cos(rotation * kDegToRad), std::sin(rotation * kDegToRad));
}

std::pair<int64_t, int64_t> PlacementTransform::place(int64_t x, int64_t y, double cos_r,
                                                      double sin_r) const {
  const double px = static_cast<double>(x);
  double py = static_cast<double>(y);
  if (mirrored) py = -py;
  return {saturating_add(round_to_i64(cos_r * px - sin_r * py), tx),
          saturating_add(round_to_i64(sin_r * px + cos_r * py), ty)};
}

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
