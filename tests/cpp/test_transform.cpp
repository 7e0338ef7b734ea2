// Placement transforms: rounding, rotation, mirroring, composition through
// the hierarchy, and saturation at the 64-bit limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "core/gds/transform.h"

namespace {

using tessik_core::gds::CellInstance;
using tessik_core::gds::PlacementTransform;
using tessik_core::gds::round_to_i64;
using tessik_core::gds::saturating_add;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

CellInstance child(int64_t x, int64_t y, double rotation, bool mirrored) {
  CellInstance c;
  c.x = x;
  c.y = y;
  c.rotation = rotation;
  c.mirrored = mirrored;
  return c;
}

// Degrees in [0, 360).
double normalized(double r) {
  const double m = std::fmod(r, 360.0);
  return m < 0 ? m + 360.0 : m;
}

}  // namespace

TEST(PlacementTransform, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_to_i64(0.5), 1);
  EXPECT_EQ(round_to_i64(-0.5), -1);
  EXPECT_EQ(round_to_i64(2.4999), 2);
  EXPECT_EQ(round_to_i64(std::nan("")), 0);
  EXPECT_EQ(round_to_i64(1e300), kMax);
  EXPECT_EQ(round_to_i64(-1e300), kMin);
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(saturating_add(kMin + 1, -5), kMin);
  EXPECT_EQ(saturating_add(-7, 5), -2);
}

TEST(PlacementTransform, PlacesPointsAndDirections) {
  struct Case {
    PlacementTransform t;
    int64_t x, y;
    std::pair<int64_t, int64_t> at;
    double r, direction;
  } cases[] = {
      // cos 90 is not exactly 0: rounding keeps the result whole.
      {{1000, 0, 90.0, false}, 10, 0, {1000, 10}, 0, 90},
      // Mirror first: (10, 5) -> (10, -5), turned -> (5, 10), moved.
      {{1000, 0, 90.0, true}, 10, 5, {1005, 10}, 90, 0},
      {{0, 0, 30.0, false}, 1000, 0, {866, 500}, 45, 75},
      // fmod keeps the sign of the sum.
      {{0, 0, -90.0, false}, 0, 7, {7, 0}, 0, -90},
      {{-3, 4, 180.0, true}, 2, 1, {-5, 5}, 270, 270},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.place(c.x, c.y), c.at) << c.t.rotation << (c.t.mirrored ? " mirrored" : "");
    EXPECT_DOUBLE_EQ(c.t.direction(c.r), c.direction) << c.t.rotation;
  }
  // The unrounded form keeps the fraction.
  const auto [x, y] = PlacementTransform{1, 2, 30.0, false}.apply(1000.0, 0.0);
  EXPECT_NEAR(x, 1 + 866.0254037844386, 1e-9);
  EXPECT_NEAR(y, 2 + 500.0, 1e-9);
}

// Placing through a composed transform equals placing through the child, then
// the parent, for every quarter turn and mirror combination (exact at quarter
// turns, so any slip in the rotation or mirror rule shows).
TEST(PlacementTransform, ComposesWithAChildLikePlacingTwice) {
  const double turns[] = {0, 90, 180, 270};
  for (bool pm : {false, true}) {
    for (double pr : turns) {
      for (bool cm : {false, true}) {
        for (double cr : turns) {
          const PlacementTransform parent{100, -20, pr, pm};
          const CellInstance inst = child(7, 3, cr, cm);
          const PlacementTransform own{inst.x, inst.y, inst.rotation, inst.mirrored};
          const PlacementTransform both = parent.then(inst);
          const auto [cx, cy] = own.place(11, 5);
          EXPECT_EQ(both.place(11, 5), parent.place(cx, cy))
              << pr << (pm ? "m " : " ") << cr << (cm ? "m" : "");
          EXPECT_EQ(normalized(both.direction(30)), normalized(parent.direction(own.direction(30))))
              << pr << (pm ? "m " : " ") << cr << (cm ? "m" : "");
          EXPECT_EQ(both.mirrored, pm != cm);
        }
      }
    }
  }
}

TEST(PlacementTransform, NestingSaturatesAtTheLimits) {
  EXPECT_EQ((PlacementTransform{kMax - 5, 0, 0.0, false}.then(child(100, 0, 0, false)).tx), kMax);
  EXPECT_EQ((PlacementTransform{kMin + 5, 0, 0.0, false}.then(child(-100, 0, 0, false)).tx), kMin);
  // A child offset beyond the range after rotation saturates before the move.
  const PlacementTransform far =
      PlacementTransform{10, 0, 180.0, false}.then(child(kMin, 0, 0, false));
  EXPECT_EQ(far.tx, kMax);
  EXPECT_EQ(PlacementTransform({0, kMax, 0.0, true}).place(0, -kMax).second, kMax);
}
