// Port transformation, the nanometre grid and the pairing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "core/extract/match.h"

namespace ex = tessik_core::netlist::extractor;
using ex::PlacedPort;
using ex::Port;

namespace {

PlacedPort placed(const std::string& inst, const std::string& name, double x, double y,
                  double rotation, std::optional<std::string> type = std::nullopt) {
  Port p;
  p.name = name;
  p.x = x;
  p.y = y;
  p.rotation = rotation;
  p.port_type = std::move(type);
  return {inst, p};
}

std::vector<std::string> nets_of(const std::vector<PlacedPort>& ports, int64_t tolerance,
                                 bool parallel = false) {
  auto index = ex::PortIndex::build(ports, tolerance);
  std::vector<std::string> out;
  for (const auto& n : ex::find_connections(ports, index, tolerance, parallel)) {
    out.push_back(n.p1.instance + "," + n.p1.port + "-" + n.p2.instance + "," + n.p2.port);
  }
  return out;
}

}  // namespace

TEST(TransformPorts, RotatesMirrorsAndScales) {
  tessik_core::gds::RawPort raw;
  raw.name = "o1";
  raw.x = 10;
  raw.y = 0;
  raw.rotation = 0;
  raw.width = 500;
  raw.port_type = "optical";
  auto rotated = ex::transform_ports({raw}, {1000, 0, 90.0, false}, 0.001);
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_DOUBLE_EQ(rotated[0].x, 1.0);
  EXPECT_DOUBLE_EQ(rotated[0].y, 0.01);
  EXPECT_DOUBLE_EQ(rotated[0].rotation, 90.0);
  EXPECT_DOUBLE_EQ(*rotated[0].width, 0.5);
  EXPECT_EQ(*rotated[0].port_type, "optical");

  raw.x = 10;
  raw.y = 5;
  raw.rotation = 90;
  auto mirrored = ex::transform_ports({raw}, {1000, 0, 90.0, true}, 0.001);
  EXPECT_DOUBLE_EQ(mirrored[0].x, 1.005);
  EXPECT_DOUBLE_EQ(mirrored[0].y, 0.01);
  EXPECT_DOUBLE_EQ(mirrored[0].rotation, 0.0);

  // fmod keeps the sign of the instance rotation.
  raw.rotation = 0;
  auto negative = ex::transform_ports({raw}, {0, 0, -90.0, false}, 0.001);
  EXPECT_DOUBLE_EQ(negative[0].rotation, -90.0);
}

TEST(PortIndex, CandidatesCoverTheNeighbourCellsInOrder) {
  // Cell size 5 nm; floor division puts -1 nm into cell -1.
  std::vector<PlacedPort> ports = {
      placed("a", "p", 0.000, 0.0, 0), placed("b", "p", -0.001, 0.0, 0),
      placed("c", "p", 0.004, 0.0, 0), placed("d", "p", 0.005, 0.0, 0),
      placed("e", "p", 0.010, 0.0, 0), placed("f", "p", 0.0, -0.006, 0),
  };
  auto index = ex::PortIndex::build(ports, 5);
  std::vector<uint32_t> cand;
  index.candidates(0, 0, cand);
  // Cells: b (-1,0); a, c (0,0); d (1,0); e (2,0) and f (0,-2) lie outside the block.
  EXPECT_EQ(cand, (std::vector<uint32_t>{1, 0, 2, 3}));
  EXPECT_EQ(ex::PortIndex::build(ports, 0).cell_size(), 1);
  EXPECT_EQ(ex::PortIndex::build(ports, -3).cell_size(), 1);
}

TEST(FindConnections, ToleranceWindowIsSquareAndInclusive) {
  struct Case {
    double dx_um, dy_um;
    int64_t tolerance;
    bool connects;
  } cases[] = {
      {0.001, 0.0, 1, true},   {0.002, 0.0, 1, false}, {0.001, 0.001, 1, true},
      {0.0, 0.0, 0, true},     {0.001, 0.0, 0, false}, {0.0, 0.0, -1, false},
      {0.005, 0.005, 5, true}, {0.006, 0.0, 5, false},
  };
  for (const auto& c : cases) {
    std::vector<PlacedPort> ports = {placed("a", "o2", 10.0, 5.0, 0),
                                     placed("b", "o1", 10.0 + c.dx_um, 5.0 + c.dy_um, 180)};
    EXPECT_EQ(nets_of(ports, c.tolerance).size(), c.connects ? 1u : 0u)
        << c.dx_um << "," << c.dy_um << " tol " << c.tolerance;
  }
}

TEST(FindConnections, FacingAndTypeRules) {
  struct Case {
    double r1, r2;
    std::optional<std::string> t1, t2;
    bool connects;
  } cases[] = {
      {0, 180, {}, {}, true},        {0, 0, {}, {}, false},
      {90, 270.5, {}, {}, true},     {90, 271, {}, {}, false},
      {0, -180, {}, {}, true},       {0, 180, "optical", "electrical", false},
      {0, 180, "optical", {}, true}, {0, 180, "optical", "optical", true},
  };
  for (const auto& c : cases) {
    std::vector<PlacedPort> ports = {placed("a", "o2", 1.0, 1.0, c.r1, c.t1),
                                     placed("b", "o1", 1.0, 1.0, c.r2, c.t2)};
    EXPECT_EQ(nets_of(ports, 1).size(), c.connects ? 1u : 0u) << c.r1 << " vs " << c.r2;
  }
}

TEST(FindConnections, SameInstanceNeverAndOnlyTheFacingPairOfThree) {
  std::vector<PlacedPort> same = {placed("a", "o1", 0, 0, 0), placed("a", "o2", 0, 0, 180)};
  EXPECT_TRUE(nets_of(same, 1).empty());

  std::vector<PlacedPort> three = {placed("a", "o1", 0, 0, 0), placed("b", "o1", 0, 0, 180),
                                   placed("c", "o1", 0, 0, 0)};
  // a faces b and c faces b: both pairs are facing; a and c (same direction) are not.
  EXPECT_EQ(nets_of(three, 1), (std::vector<std::string>{"a,o1-b,o1", "b,o1-c,o1"}));

  std::vector<PlacedPort> facing_pair_only = {
      placed("a", "o1", 0, 0, 0), placed("b", "o1", 0, 0, 180), placed("c", "o1", 0, 0, 90)};
  EXPECT_EQ(nets_of(facing_pair_only, 1), (std::vector<std::string>{"a,o1-b,o1"}));
}

TEST(FindConnections, ResultOrderFollowsLowerIndexThenCandidateOrder) {
  // Port 0 at the origin sees a partner in the cell to its left before the
  // one in its own cell.
  std::vector<PlacedPort> ports = {placed("a", "o1", 0.0, 0.0, 0), placed("b", "o1", 0.0, 0.0, 180),
                                   placed("c", "o1", -0.001, 0.0, 180)};
  EXPECT_EQ(nets_of(ports, 1), (std::vector<std::string>{"a,o1-c,o1", "a,o1-b,o1"}));
}

namespace {

int64_t floor_div_ref(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The pairing rules written out directly: every later port in the 3x3 block
// of grid cells around each port, block cells dx outer, dy inner, ascending
// index within a cell.
std::vector<std::string> naive_nets(const std::vector<PlacedPort>& ports, int64_t tolerance) {
  std::vector<std::string> out;
  if (tolerance < 0) return out;
  const int64_t cell = tolerance >= 2 ? tolerance : 1;
  std::vector<std::pair<int64_t, int64_t>> cells;
  for (const auto& [inst, p] : ports) {
    cells.emplace_back(floor_div_ref(tessik_core::gds::round_to_i64(p.x * 1000.0), cell),
                       floor_div_ref(tessik_core::gds::round_to_i64(p.y * 1000.0), cell));
  }
  // -1, 0 or 1 when b is in the column / row before, at or after a; else 2.
  auto step = [](int64_t a, int64_t b) -> int {
    if (a == b) return 0;
    if (a != std::numeric_limits<int64_t>::max() && b == a + 1) return 1;
    if (a != std::numeric_limits<int64_t>::min() && b == a - 1) return -1;
    return 2;
  };
  auto near = [&](int64_t d) { return d >= -tolerance && d <= tolerance; };
  for (size_t i = 0; i < ports.size(); ++i) {
    std::vector<std::tuple<int, int, size_t>> block;
    for (size_t j = i + 1; j < ports.size(); ++j) {
      const int dx = step(cells[i].first, cells[j].first);
      const int dy = step(cells[i].second, cells[j].second);
      if (dx != 2 && dy != 2) block.emplace_back(dx, dy, j);
    }
    std::sort(block.begin(), block.end());
    for (const auto& [dx, dy, j] : block) {
      const auto& [ia, a] = ports[i];
      const auto& [ib, b] = ports[j];
      if (ia == ib) continue;
      if (!near(tessik_core::gds::round_to_i64((a.x - b.x) * 1000.0)) ||
          !near(tessik_core::gds::round_to_i64((a.y - b.y) * 1000.0))) {
        continue;
      }
      if (std::fabs(std::fmod(std::fabs(a.rotation - b.rotation), 360.0) - 180.0) >= 1.0) {
        continue;
      }
      if (a.port_type && b.port_type && *a.port_type != *b.port_type) continue;
      out.push_back(ia + "," + a.name + "-" + ib + "," + b.name);
    }
  }
  return out;
}

}  // namespace

// Random ports on a few nanometres, so that cells are crowded and every rule
// and ordering decision is exercised; large sets take the radix-sorted path,
// and far-apart clusters (up to saturated coordinates) the ranked grid. Both
// the one-thread and the two-thread sweep must give the direct result.
TEST(FindConnections, MatchesTheDirectRulesOnRandomPorts) {
  std::mt19937_64 rng(7);
  const double rotations[] = {0, 90, 180, 270, 180.5, -180, 359.5, 0.9, 181};
  const std::optional<std::string> types[] = {std::nullopt, "optical", "electrical"};
  const double origins[] = {0.0, 1e13, -1e13, 4.2e12, 1e300, -1e300};
  struct Case {
    size_t n;
    int box_nm;  // ports within +-box_nm of their cluster's origin
    int clusters;
  } cases[] = {{40, 4, 1}, {300, 12, 1}, {4200, 40, 1}, {4200, 60, 3}, {600, 6, 6}, {4200, 20, 6}};
  for (const auto& c : cases) {
    const auto tolerances =
        c.n < 1000 ? std::vector<int64_t>{-1, 0, 1, 2, 3, 7} : std::vector<int64_t>{1, 7};
    for (int64_t tolerance : tolerances) {
      std::vector<PlacedPort> ports;
      for (size_t k = 0; k < c.n; ++k) {
        const double origin = origins[rng() % c.clusters];
        const double jitter = (rng() % 4 == 0) ? 0.0005 : 0.0;  // halfway between nanometres
        const double x = origin + 0.001 * static_cast<int>(rng() % (2 * c.box_nm + 1) - c.box_nm);
        const double y = origin + 0.001 * static_cast<int>(rng() % (2 * c.box_nm + 1) - c.box_nm);
        ports.push_back(placed("i" + std::to_string(rng() % 50), "p" + std::to_string(k),
                               x + jitter, y, rotations[rng() % std::size(rotations)],
                               types[rng() % 3]));
      }
      const auto expected = naive_nets(ports, tolerance);
      for (bool parallel : {false, true}) {
        EXPECT_EQ(nets_of(ports, tolerance, parallel), expected)
            << c.n << " ports in " << c.clusters << " clusters, tolerance " << tolerance
            << (parallel ? ", two threads" : ", one thread");
      }
    }
  }
}
