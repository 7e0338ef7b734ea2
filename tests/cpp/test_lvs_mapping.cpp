// Instance mapping (placement and array rules) and the extraction remap.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/lvs/mapping.h"

namespace lvs = tessik_core::lvs;
using tessik_core::netlist::types::ExtractionResult;
using tessik_netlist::ExtractedNetlist;

namespace {

struct Placed {
  std::string name;
  std::string component;
  double x = 0.0;
  double y = 0.0;
};

// Schematic and layout sides of one mapping problem.
struct Sides {
  ExtractedNetlist schematic;
  lvs::PositionTable placements;
  ExtractionResult layout;

  // The instance always enters the schematic netlist. Only when placed does its position go into
  // the PositionTable under the same name. The array-rule tests use placed=false to create members
  // that have no position of their own.
  void schematic_instance(const Placed& p, bool placed = true) {
    schematic.instances[p.name] = p.component;
    if (placed) placements[p.name] = {p.x, p.y};
  }
  void layout_instance(const Placed& p) {
    // insert_or_assign keeps an existing name at its index and only replaces its component. The
    // origin row is the iterator's distance from begin(), so origins stay aligned with the
    // instance order.
    const auto [it, inserted] = layout.netlist.instances.insert_or_assign(p.name, p.component);
    const size_t row = it - layout.netlist.instances.begin();
    // The vector grows only when a new row lies past its end. A name inserted twice overwrites its
    // origin in place.
    if (row >= layout.instance_origins.size()) layout.instance_origins.resize(row + 1);
    layout.instance_origins[row] = {p.x, p.y};
  }
  // The mapping is keyed by layout name and valued by schematic name, e.g. {"r", "u2"} below.
  lvs::InstanceMapping map() const {
    return lvs::build_instance_mapping(schematic, layout, placements);
  }
};

// The position rule written out directly: for each schematic member, scan
// every free layout member of its component.
lvs::InstanceMapping reference_position_rule(const std::vector<Placed>& schematic,
                                             const std::vector<Placed>& layout) {
  // This is a brute-force check: for every schematic member it scans all layout members, with no
  // spatial index.
  lvs::InstanceMapping out;
  // taken marks layout members already claimed, so each layout instance pairs with at most one
  // schematic instance.
  std::vector<bool> taken(layout.size(), false);
  for (const auto& s : schematic) {
    // layout.size() serves as the "nothing found yet" marker, which is why the limit test below
    // also checks best < layout.size().
    size_t best = layout.size();
    double best_d = 0.0;
    for (size_t i = 0; i < layout.size(); ++i) {
      if (taken[i] || layout[i].component != s.component) continue;
      const double dx = layout[i].x - s.x;
      const double dy = layout[i].y - s.y;
      const double d = std::sqrt(dx * dx + dy * dy);
      // The first compatible candidate is taken whatever its distance. The strict < keeps the
      // earliest layout index on ties, e.g. three candidates all 0.5 away give index 0.
      if (best == layout.size() || d < best_d) {
        best = i;
        best_d = d;
      }
    }
    // The limit is inclusive: a distance of exactly 1.0 pairs. A nearest candidate at 1.005 leaves
    // s unpaired and claims nothing.
    if (best < layout.size() && best_d <= 1.0) {
      taken[best] = true;
      out[layout[best].name] = s.name;
    }
  }
  return out;
}

}  // namespace

// The expected cases show the rules. The name must end in "<A.B>", with A and B non-empty runs of
// digits, each optionally led by '+'. The last '<' splits the name, so "a<b<3.4>" has base "a<b".
// The base may be empty. Each number must fit in 64 unsigned bits. Nothing may follow the '>', and
// the index text is returned unparsed.
TEST(LvsMapping, ParseArrayBase) {
  using Parsed = std::optional<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Parsed>> cases = {
      {"mmi<2.0>", std::pair{"mmi", "2.0"}},
      {"pad<+1.+0>", std::pair{"pad", "+1.+0"}},
      {"a<b<3.4>", std::pair{"a<b", "3.4"}},
      {"<0.0>", std::pair{"", "0.0"}},
      {"x<18446744073709551615.007>", std::pair{"x", "18446744073709551615.007"}},
      {"x<18446744073709551616.0>", std::nullopt},
      {"x<1>", std::nullopt},
      {"x<a.1>", std::nullopt},
      {"x<1.>", std::nullopt},
      {"x<.1>", std::nullopt},
      {"x<+.1>", std::nullopt},
      {"x<1.2.3>", std::nullopt},
      {"x<-1.2>", std::nullopt},
      {"x<1.2> ", std::nullopt},
      {"x1.2>", std::nullopt},
      {">", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    // Streaming the name makes a failing case identify itself.
    EXPECT_EQ(lvs::parse_array_base(name), want) << name;
  }
}

// Each case puts the layout ring at (x, y) and u1 at the origin. The distances are 0.707, 1.0,
// 1.0, 1.005 and 1.5, so only the first three are within the limit of 1.
TEST(LvsMapping, PositionRuleLimitIsInclusive) {
  const std::vector<std::tuple<double, double, bool>> cases = {
      {0.5, 0.5, true}, {1.0, 0.0, true}, {0.0, -1.0, true}, {1.0, 0.1, false}, {-1.5, 0.0, false}};
  for (const auto& [x, y, paired] : cases) {
    Sides s;
    s.schematic_instance({"u1", "ring", 0.0, 0.0});
    s.layout_instance({"ring_7", "ring", x, y});
    const auto m = s.map();
    // count() turns presence into a bool, so a wrong pairing and a wrong absence both fail here.
    EXPECT_EQ(m.count("ring_7") == 1, paired) << x << "," << y;
    if (paired) {
      EXPECT_EQ(m.at("ring_7"), "u1");
    }
  }
}

TEST(LvsMapping, PositionRuleIsGreedyInSchematicOrder) {
  {
    // Both schematic instances want the one layout instance; the first wins.
    Sides s;
    // u2 is added before u1, and both are 0.1 from r. Insertion order, not name order, decides who
    // gets r.
    s.schematic_instance({"u2", "ring", 0.0, 0.0});
    s.schematic_instance({"u1", "ring", 0.2, 0.0});
    s.layout_instance({"r", "ring", 0.1, 0.0});
    EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"r", "u2"}}));
  }
  {
    // u1 takes its nearest (l1), leaving u2 nothing within reach, although
    // pairing u1 with l2 would have served both.
    Sides s;
    // u1 is 0.5 from l1 and 0.6 from l2, so it takes l1. u2 is 1.5 from l2, which is beyond the
    // limit.
    s.schematic_instance({"u1", "ring", 0.0, 0.0});
    s.schematic_instance({"u2", "ring", 0.9, 0.0});
    s.layout_instance({"l2", "ring", -0.6, 0.0});
    s.layout_instance({"l1", "ring", 0.5, 0.0});
    EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"l1", "u1"}}));
  }
  {
    // Equally near: the earliest in layout order.
    Sides s;
    s.schematic_instance({"u1", "ring", 0.0, 0.0});
    // b, a and c are all exactly 0.5 from u1. b is inserted first, so it wins the tie.
    s.layout_instance({"b", "ring", 0.0, 0.5});
    s.layout_instance({"a", "ring", 0.5, 0.0});
    s.layout_instance({"c", "ring", -0.5, 0.0});
    EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"b", "u1"}}));
  }
}

// Candidates are only schematic instances missing from the layout and layout instances missing
// from the schematic, of equal component. Here only u2 qualifies, and its one mmi candidate m is
// 10 away.
TEST(LvsMapping, OnlyUnmatchedNamesOfOneComponentPair) {
  Sides s;
  s.schematic_instance({"u1", "ring", 0.0, 0.0});
  s.schematic_instance({"u2", "mmi", 10.0, 0.0});
  s.schematic_instance({"u3", "mmi", 20.0, 0.0});
  s.layout_instance({"u1", "ring", 5.0, 5.0});      // same name: never mapped
  s.layout_instance({"x", "ring", 10.0, 0.0});      // other component than u2
  s.layout_instance({"u3", "mmi", 10.0, 0.0});      // named like a schematic instance
  s.layout_instance({"m", "mmi", 20.0, 0.0});       // u3 is in the layout: nobody wants m
  s.layout_instance({"ring_9", "ring", 0.0, 0.0});  // u1 is in the layout: not a candidate
  EXPECT_TRUE(s.map().empty());
}

TEST(LvsMapping, PositionRuleAgreesWithDirectSearch) {
  // Dense, clustered and coincident points around cell edges, several
  // components; the grid search must give exactly the direct search's result.
  std::mt19937 rng(7);
  // The coarse steps of 0.5, plus fine offsets of 0.25, 0.3 and 0.2, produce coincident points and
  // distances landing on or near the limit of 1.
  std::uniform_int_distribution<int> coarse(-8, 8);
  std::uniform_int_distribution<int> fine(0, 4);
  std::uniform_int_distribution<int> comp(0, 2);
  const char* components[] = {"ring", "mmi", "gc"};
  // The fixed seed 7 makes all 20 rounds reproducible.
  for (int round = 0; round < 20; ++round) {
    std::vector<Placed> sch;
    std::vector<Placed> lay;
    Sides s;
    for (int i = 0; i < 60; ++i) {
      // Names s0..s59 and l0..l59 never collide, so every instance on both sides is a candidate.
      Placed p{"s" + std::to_string(i), components[comp(rng)], coarse(rng) * 0.5 + fine(rng) * 0.25,
               coarse(rng) * 0.5 - fine(rng) * 0.25};
      s.schematic_instance(p);
      sch.push_back(p);
    }
    for (int i = 0; i < 60; ++i) {
      Placed p{"l" + std::to_string(i), components[comp(rng)], coarse(rng) * 0.5 + fine(rng) * 0.3,
               coarse(rng) * 0.5 + fine(rng) * 0.2};
      s.layout_instance(p);
      lay.push_back(p);
    }
    // The grid search and reference_position_rule must agree exactly, including which member wins
    // each tie.
    EXPECT_EQ(s.map(), reference_position_rule(sch, lay)) << "round " << round;
  }
}

TEST(LvsMapping, NonFinitePositionsNeverPair) {
  Sides s;
  // u1 at infinity and layout a and b, with infinite or NaN x, must stay unpaired. Only c at (0,
  // -0) pairs with u2, at distance 0.
  s.schematic_instance({"u1", "ring", INFINITY, 0.0});
  s.schematic_instance({"u2", "ring", 0.0, 0.0});
  s.layout_instance({"a", "ring", INFINITY, 0.0});
  s.layout_instance({"b", "ring", NAN, 0.0});
  s.layout_instance({"c", "ring", 0.0, -0.0});
  EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"c", "u2"}}));
}

TEST(LvsMapping, ArrayRulePairsEqualIndexSets) {
  Sides s;
  // A placed schematic instance that the layout lacks lets the mapping go on
  // past the position rule.
  s.schematic_instance({"u0", "ring", 0.0, 0.0});
  // placed=false leaves both array members without positions, so only the array rule can pair
  // them.
  s.schematic_instance({"arr<0.0>", "pad"}, false);
  s.schematic_instance({"arr<1.0>", "pad"}, false);
  s.layout_instance({"a_1<1.0>", "pad", 100.0, 0.0});
  // The layout lists index 1.0 before 0.0. Members still pair by equal index, not by order.
  s.layout_instance({"a_1<0.0>", "pad", 0.0, 0.0});
  EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"a_1<0.0>", "arr<0.0>"}, {"a_1<1.0>", "arr<1.0>"}}));

  // The third member makes the layout's index set {0.0, 1.0, 2.0}. It no longer equals {0.0, 1.0},
  // so the array is left unmapped.
  s.layout_instance({"a_1<2.0>", "pad", 200.0, 0.0});
  EXPECT_TRUE(s.map().empty());
}

TEST(LvsMapping, ArrayRuleNeedsSomePlacedSchematicInstance) {
  Sides s;
  // There is no placed schematic instance at all, so the mapping stops before the array rule.
  s.schematic_instance({"arr<0.0>", "pad"}, false);
  s.layout_instance({"a_1<0.0>", "pad", 0.0, 0.0});
  EXPECT_TRUE(s.map().empty());
}

TEST(LvsMapping, ArrayRuleChoosesTheNearestOriginOnce) {
  // Two schematic arrays of one index set, two layout candidates. "far",
  // first in schematic order, is placed by the second candidate's origin and
  // must take it; "near", unplaced, gets the remaining first candidate.
  Sides s;
  s.schematic_instance({"u0", "ring", 0.0, 0.0});
  s.schematic_instance({"far<0.0>", "pad"}, false);
  s.schematic_instance({"far<0.1>", "pad"}, false);
  s.schematic_instance({"near<0.0>", "pad"}, false);
  s.schematic_instance({"near<0.1>", "pad"}, false);
  // The PositionTable key here is the array base name "far", not one of its members.
  s.placements["far"] = {500.0, 0.0};
  s.layout_instance({"p<0.0>", "pad", 0.0, 0.0});
  s.layout_instance({"p<0.1>", "pad", 0.0, 10.0});
  s.layout_instance({"q<0.0>", "pad", 499.0, 0.0});
  s.layout_instance({"q<0.1>", "pad", 499.0, 10.0});
  s.layout_instance({"r<0.0>", "gc", 500.0, 0.0});  // nearest, but another component
  s.layout_instance({"r<0.1>", "gc", 500.0, 10.0});
  const auto m = s.map();
  EXPECT_EQ(m, (lvs::InstanceMapping{{"p<0.0>", "near<0.0>"},
                                     {"p<0.1>", "near<0.1>"},
                                     {"q<0.0>", "far<0.0>"},
                                     {"q<0.1>", "far<0.1>"}}));
}

TEST(LvsMapping, PlacedArrayMembersPairByPositionFirst) {
  Sides s;
  // Only arr<0.0> has a position; "lone" is 0.5 from it.
  s.schematic_instance({"arr<0.0>", "pad", 0.0, 0.0});
  s.schematic_instance({"arr<1.0>", "pad"}, false);
  s.layout_instance({"b<0.0>", "pad", 50.0, 0.0});
  s.layout_instance({"b<1.0>", "pad", 60.0, 0.0});
  s.layout_instance({"lone", "pad", 0.5, 0.0});
  // arr<0.0> pairs with "lone" by position; arr<1.0> alone has index set
  // {1.0}, unlike b's {0.0, 1.0}.
  EXPECT_EQ(s.map(), (lvs::InstanceMapping{{"lone", "arr<0.0>"}}));
}

TEST(LvsMapping, RemapRewritesEveryName) {
  ExtractionResult r;
  // The instance order is a, ring_7, w, and instance_origins below follows that order row by row.
  r.netlist.instances = {{"a", "ring"}, {"ring_7", "ring"}, {"w", "straight"}};
  r.netlist.nets = {{{"ring_7", "o1"}, {"w", "o1"}}, {{"w", "o2"}, {"a", "o2"}}};
  r.netlist.ports = {{"in", {"ring_7", "o2"}}, {"out", {"a", "o1"}}};
  r.open_ports = {{"ring_7", "o3"}, {"a", "o3"}};
  auto at_x = [](double x) {
    tessik_core::netlist::types::Port p;
    p.x = x;
    return p;
  };
  // port_positions is keyed by instance and port, so its keys must be renamed too.
  r.port_positions = {{{"ring_7", "o1"}, at_x(1.5)}, {{"a", "o1"}, at_x(2.5)}};
  r.instance_origins = {{0.0, 0.0}, {3.0, 4.0}, {5.0, 0.0}};  // a, ring_7, w

  // "absent" is in no part of the extraction, so its entry has no effect.
  lvs::remap_extraction(r, {{"ring_7", "u1"}, {"absent", "u9"}});

  std::vector<std::pair<std::string, std::string>> instances(r.netlist.instances.begin(),
                                                             r.netlist.instances.end());
  EXPECT_EQ(instances, (std::vector<std::pair<std::string, std::string>>{
                           {"a", "ring"}, {"u1", "ring"}, {"w", "straight"}}));
  EXPECT_EQ(r.netlist.nets[0].p1, (pl_netlist::InstancePort{"u1", "o1"}));
  EXPECT_EQ(r.netlist.nets[1].p2, (pl_netlist::InstancePort{"a", "o2"}));
  EXPECT_EQ(r.netlist.ports.at("in"), (pl_netlist::InstancePort{"u1", "o2"}));
  // Only the instance part of each port reference changes. The chip port name "in" stays as it
  // was.
  EXPECT_EQ(r.netlist.ports.begin()->first, "in");
  EXPECT_EQ(r.open_ports, (std::vector<pl_netlist::InstancePort>{{"u1", "o3"}, {"a", "o3"}}));
  EXPECT_EQ(r.port_positions.size(), 2u);
  EXPECT_DOUBLE_EQ(r.port_positions.at({"u1", "o1"}).x, 1.5);
  EXPECT_DOUBLE_EQ(r.port_positions.at({"a", "o1"}).x, 2.5);
  // After the remap, origins are looked up by the new name; the old name finds nothing.
  EXPECT_EQ(r.instance_origin("ring_7"), std::nullopt);
  EXPECT_EQ(r.instance_origin("u1"), (std::pair{3.0, 4.0}));
  EXPECT_EQ(r.instance_origin("a"), (std::pair{0.0, 0.0}));
}

TEST(LvsMapping, RemapCollisionKeepsPositionTakesLaterValue) {
  ExtractionResult r;
  // Renaming x to u1 collides with the existing u1 at row 0.
  r.netlist.instances = {{"u1", "old"}, {"x", "ring"}, {"y", "mmi"}};
  r.instance_origins = {{0.0, 0.0}, {7.0, 7.0}, {5.0, 5.0}};
  lvs::remap_extraction(r, {{"x", "u1"}});
  std::vector<std::pair<std::string, std::string>> instances(r.netlist.instances.begin(),
                                                             r.netlist.instances.end());
  // u1 keeps row 0 but takes x's component "ring". x's row is removed and y moves up.
  EXPECT_EQ(instances,
            (std::vector<std::pair<std::string, std::string>>{{"u1", "ring"}, {"y", "mmi"}}));
  // Origins follow their rows: u1 takes x's, as it takes x's component.
  EXPECT_EQ(r.instance_origins, (std::vector<std::pair<double, double>>{{7.0, 7.0}, {5.0, 5.0}}));
}

TEST(LvsMapping, RemapKeepsNetEndRowsOnTheirInstances) {
  ExtractionResult r;
  r.netlist.instances = {{"u1", "old"}, {"x", "ring"}, {"y", "mmi"}};
  r.netlist.nets = {{{"y", "o1"}, {"x", "o2"}}, {{"u1", "o1"}, {"y", "o2"}}};
  // net_rows holds two rows per net, p1's then p2's: y=2, x=1, then u1=0, y=2.
  r.net_rows = {2, 1, 0, 2};
  // x takes u1's row; y moves up a row.
  lvs::remap_extraction(r, {{"x", "u1"}});
  // x becomes u1 at row 0 and y drops from row 2 to row 1, giving {1, 0, 0, 1}.
  ASSERT_EQ(r.net_rows, (std::vector<uint32_t>{1, 0, 0, 1}));
  for (size_t n = 0; n < r.netlist.nets.size(); ++n) {
    // Each stored row must name the same instance as the net end it stands for.
    EXPECT_EQ(r.netlist.instances.nth(r.net_rows[2 * n])->first, r.netlist.nets[n].p1.instance);
    EXPECT_EQ(r.netlist.instances.nth(r.net_rows[2 * n + 1])->first, r.netlist.nets[n].p2.instance);
  }
}
