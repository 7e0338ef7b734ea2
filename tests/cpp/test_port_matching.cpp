// Port transformation, the nanometre grid and the pairing rules.
#include <gtest/gtest.h>

#include <limits>

#include "core/netlist/extractor.h"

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

std::vector<std::string> nets_of(const std::vector<PlacedPort>& ports, int64_t tolerance) {
  auto index = ex::PortIndex::build(ports, tolerance);
  std::vector<std::string> out;
  for (const auto& n : ex::find_connections(ports, index, tolerance)) {
    out.push_back(n.p1.instance + "," + n.p1.port + "-" + n.p2.instance + "," + n.p2.port);
  }
  return out;
}

}  // namespace

TEST(ToI64, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(ex::to_i64(0.5), 1);
  EXPECT_EQ(ex::to_i64(-0.5), -1);
  EXPECT_EQ(ex::to_i64(2.4999), 2);
  EXPECT_EQ(ex::to_i64(std::nan("")), 0);
  EXPECT_EQ(ex::to_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ex::to_i64(-1e300), std::numeric_limits<int64_t>::min());
}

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
