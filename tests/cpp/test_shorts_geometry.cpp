// The integer-grid polygon adapter of the geometric checks: exact touching
// tests, the one-pass union against uniting one ring at a time, and the grid
// conversion limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/shorts/geometry.h"

namespace geo = tessik_core::shorts::geometry;
using geo::GridPoint;
using geo::Ring;

namespace {

Ring rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

geo::Region region(std::vector<Ring> rings) {
  std::string error;
  auto r = geo::unite(rings, &error);
  EXPECT_TRUE(r.has_value()) << error;
  return r ? *r : geo::Region{};
}

// Area of a region, exact: outer rings count positive, holes negative.
geo::Int128 twice_area(const geo::Region& r) {
  geo::Int128 sum = 0;
  for (const auto& ring : r.rings) sum += geo::twice_signed_area(ring);
  return sum;
}

}  // namespace

TEST(ShortsGeometry, IntersectsCountsTouchingAndContainment) {
  const geo::Region square = region({rect(0, 0, 10, 10)});
  // A frame: a square with a square hole (one self-overlapping ring read
  // even-odd would do the same; here two rings of one region).
  const geo::Region frame = region({rect(0, 0, 30, 30)});
  geo::Region framed = frame;
  {
    Ring hole = rect(10, 10, 20, 20);
    std::reverse(hole.begin(), hole.end());
    framed.rings.push_back(hole);
  }
  struct Case {
    const char* what;
    geo::Region a;
    const geo::Region* b;
    bool expect;
  };
  const std::vector<Case> cases = {
      {"overlap", region({rect(5, 5, 15, 15)}), &square, true},
      {"shared edge", region({rect(10, 0, 20, 10)}), &square, true},
      {"shared corner", region({rect(10, 10, 20, 20)}), &square, true},
      {"one unit apart", region({rect(11, 0, 20, 10)}), &square, false},
      {"corner meets edge of diamond", region({{{10, 5}, {15, 0}, {20, 5}, {15, 10}}}), &square,
       true},
      {"inside, no edge shared", region({rect(2, 2, 4, 4)}), &square, true},
      {"around, no edge shared", region({rect(-5, -5, 15, 15)}), &square, true},
      {"inside the hole", region({rect(12, 12, 18, 18)}), &framed, false},
      {"in the hole touching its edge", region({rect(12, 12, 20, 18)}), &framed, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geo::intersects(c.a, *c.b), c.expect) << c.what;
    EXPECT_EQ(geo::intersects(*c.b, c.a), c.expect) << c.what << " (swapped)";
  }
}

TEST(ShortsGeometry, IntersectsAgreesWithBoxesOnRandomRectangles) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> coord(-40, 40), size(0, 20);
  for (int i = 0; i < 2000; ++i) {
    const int64_t ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng);
    const int64_t aw = size(rng) + 1, ah = size(rng) + 1, bw = size(rng) + 1, bh = size(rng) + 1;
    const geo::Region a = region({rect(ax, ay, ax + aw, ay + ah)});
    const geo::Region b = region({rect(bx, by, bx + bw, by + bh)});
    const bool share = ax <= bx + bw && bx <= ax + aw && ay <= by + bh && by <= ay + ah;
    ASSERT_EQ(geo::intersects(a, b), share) << ax << "," << ay << " " << bx << "," << by;
  }
}

TEST(ShortsGeometry, IntersectionOfTouchingShapesIsEmptyAndOverlapIsExact) {
  std::string error;
  auto touching =
      geo::intersection(region({rect(0, 0, 10, 10)}), region({rect(10, 0, 20, 10)}), &error);
  ASSERT_TRUE(touching.has_value()) << error;
  geo::Int128 area = 0;
  for (const auto& p : *touching) area += geo::twice_signed_area(p.outer);
  EXPECT_EQ(area, 0);

  // A frame over a square: the overlap is one piece with one hole.
  geo::Region frame = region({rect(0, 0, 30, 30)});
  Ring hole = rect(10, 10, 20, 20);
  std::reverse(hole.begin(), hole.end());
  frame.rings.push_back(hole);
  auto pieces = geo::intersection(frame, region({rect(5, 5, 25, 25)}), &error);
  ASSERT_TRUE(pieces.has_value()) << error;
  ASSERT_EQ(pieces->size(), 1u);
  EXPECT_EQ(geo::twice_signed_area((*pieces)[0].outer), 2 * 400);
  ASSERT_EQ((*pieces)[0].holes.size(), 1u);
  EXPECT_EQ(geo::twice_signed_area((*pieces)[0].holes[0]), -2 * 100);
}

// The union fills each ring by the even-odd rule on its own and then unites
// them, in one pass. Checked against that definition on random rings (also
// self-intersecting and clockwise ones): a point is in the region exactly
// when some ring holds it. Crossings of edges are rounded to the grid, so
// points within two units of an edge are not asked.
TEST(ShortsGeometry, OnePassUnionHoldsWhatSomeRingHolds) {
  constexpr int64_t kSpread = 1000;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> raw(0, 60), anywhere(-kSpread, 61 * kSpread);
  auto coord = [&raw](std::mt19937_64& g) { return raw(g) * kSpread; };
  std::uniform_int_distribution<int> corners(3, 7), count(1, 6), kind(0, 2);
  auto near_edge = [](const std::vector<Ring>& rings, const GridPoint& p) {
    for (const auto& r : rings) {
      for (size_t j = 0; j < r.size(); ++j) {
        const double ax = r[j].x, ay = r[j].y;
        const double bx = r[(j + 1) % r.size()].x, by = r[(j + 1) % r.size()].y;
        const double l2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        double t = l2 == 0 ? 0 : ((p.x - ax) * (bx - ax) + (p.y - ay) * (by - ay)) / l2;
        t = std::clamp(t, 0.0, 1.0);
        if (std::hypot(ax + t * (bx - ax) - p.x, ay + t * (by - ay) - p.y) <= 2.0) return true;
      }
    }
    return false;
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<Ring> rings;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      Ring r;
      if (kind(rng) == 0) {
        const int64_t x = coord(rng), y = coord(rng);
        r = rect(x, y, x + kSpread + coord(rng) / 3, y + kSpread + coord(rng) / 3);
        if (kind(rng) == 0) std::reverse(r.begin(), r.end());
      } else {
        const int k = corners(rng);
        for (int j = 0; j < k; ++j) r.push_back({coord(rng), coord(rng)});
      }
      rings.push_back(r);
    }
    const geo::Region once = region(rings);
    for (int k = 0; k < 300; ++k) {
      const GridPoint p{anywhere(rng), anywhere(rng)};
      if (near_edge(rings, p) || near_edge(once.rings, p)) continue;
      // A point: a ring of one corner.
      const std::vector<Ring> dot{{p}};
      const geo::Box dot_box{p.x, p.y, p.x, p.y};
      bool held = false;
      for (const auto& r : rings) held = held || geo::intersects({r}, geo::bounds(r), dot, dot_box);
      ASSERT_EQ(geo::intersects(once.rings, once.box, dot, dot_box), held)
          << "round " << round << " point " << p.x << "," << p.y;
    }
  }
}

TEST(ShortsGeometry, OverlappingRingsOfOneChainDoNotCancel) {
  // Read together by the even-odd rule these two would leave their overlap
  // empty; united one by one the overlap stays filled.
  const geo::Region r = region({rect(0, 0, 10, 10), rect(5, 0, 15, 10)});
  EXPECT_EQ(twice_area(r), 2 * 150);
  EXPECT_TRUE(geo::intersects(r, region({rect(6, 4, 9, 6)})));
}

TEST(ShortsGeometry, GridScaleAndLimits) {
  EXPECT_EQ(geo::grid_units_per_um(0.001), 1e4);
  EXPECT_EQ(geo::grid_units_per_um(1e-4), 1e5);
  EXPECT_EQ(geo::grid_units_per_um(2.5e-4), 1e5);
  EXPECT_EQ(geo::grid_units_per_um(1.0), 1e4);
  EXPECT_EQ(geo::grid_units_per_um(std::nan("")), 1e4);

  // 1.234 um is not exact in binary, yet lands on its grid point; a closed
  // ring loses its closing point.
  auto r = geo::to_grid({{1.234, -0.001}, {2.0, 0.0}, {2.0, 1.0}, {1.234, -0.001}}, 1e4);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Ring{{12340, -10}, {20000, 0}, {20000, 10000}}));
  EXPECT_FALSE(geo::to_grid({{0, 0}, {std::nan(""), 0}, {1, 1}}, 1e4).has_value());
  EXPECT_FALSE(geo::to_grid({{0, 0}, {1e300, 0}, {1, 1}}, 1e4).has_value());
  EXPECT_FALSE(geo::to_grid({{0, 0}, {std::numeric_limits<double>::infinity(), 0}, {1, 1}}, 1e4));
  // Just inside the limit still works, and far apart shapes compare exactly.
  const int64_t big = geo::kMaxGridCoordinate;
  const geo::Region far = region({rect(big - 10, big - 10, big, big)});
  EXPECT_TRUE(geo::intersects(far, region({rect(big - 20, big - 20, big - 10, big - 10)})));
  EXPECT_FALSE(geo::intersects(far, region({rect(-big, -big, -big + 10, -big + 10)})));
}
