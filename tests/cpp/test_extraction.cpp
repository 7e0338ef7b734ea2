// Hierarchical extraction on small layouts built in code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "core/extract/extract_options.h"
#include "gds_writer.h"

namespace ex = tessik_core::netlist::extractor;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::PortMeta;
using tessik_test::RefOptions;

namespace {

// A 10 um straight: o1 at the origin facing west, o2 at (10000, 0) facing east.
CellMeta straight_meta(const std::string& cell = "straight_L10") {
  return CellMeta{.cell = cell,
                  .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180},
                            {.name = "o2", .x = 10000, .y = 0, .rotation = 0}}};
}

void straight_cell(GdsWriter& w, const std::string& cell = "straight_L10") {
  w.begin_cell(cell);
  w.rect(1, 0, 0, -250, 10000, 250);
  w.end_cell();
}

ex::ExtractionResult extract(const std::string& bytes, int64_t tolerance = 1,
                             std::unordered_set<std::string> open = {}) {
  auto gds = tessik_core::gds::GdsData::load_bytes(bytes);
  EXPECT_TRUE(gds.ok()) << (gds.ok() ? "" : gds.error().message());
  auto r = ex::extract_loaded(std::move(gds).value(), tolerance, open, true);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  // Every net end carries the instance-table row of its name.
  const auto& nl = r.value().netlist;
  const auto& rows = r.value().net_rows;
  EXPECT_EQ(rows.size(), 2 * nl.nets.size());
  for (size_t e = 0; e < rows.size() && e < 2 * nl.nets.size(); ++e) {
    const auto& end = e % 2 == 0 ? nl.nets[e / 2].p1 : nl.nets[e / 2].p2;
    EXPECT_TRUE(rows[e] < nl.instances.size() && nl.instances.nth(rows[e])->first == end.instance)
        << "net end " << e;
  }
  return std::move(r).value();
}

std::vector<std::string> net_texts(const tessik_netlist::ExtractedNetlist& n) {
  std::vector<std::string> out;
  for (const auto& net : n.nets) out.push_back(net.p1.to_string() + " - " + net.p2.to_string());
  return out;
}

std::vector<std::string> port_texts(const std::vector<pl_netlist::InstancePort>& ports) {
  std::vector<std::string> out;
  for (const auto& p : ports) out.push_back(p.to_string());
  return out;
}

// Two straights end to end; the top cell exposes the outer end of the first
// (`in`) and a point where two ports are already connected (`mid`).
std::string chain_layout() {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("top");
  w.sref("straight_L10", 0, 0, {.name = "w1"});
  w.sref("straight_L10", 10000, 0, {.name = "w2"});
  w.end_cell();
  CellMeta top{.cell = "top",
               .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 0},
                         {.name = "mid", .x = 10000, .y = 0, .rotation = 0}}};
  w.context_info({straight_meta(), top});
  return w.finish();
}

}  // namespace

TEST(Extraction, ChainOfStraightsWithTopPortsAndOpens) {
  auto r = extract(chain_layout());
  EXPECT_EQ(net_texts(r.netlist), (std::vector<std::string>{"w1,o2 - w2,o1"}));
  ASSERT_EQ(r.netlist.instances.size(), 2u);
  EXPECT_EQ(r.netlist.instances.at("w1"), "straight");
  // "mid" sits on connected ports only, so it names nothing.
  ASSERT_EQ(r.netlist.ports.size(), 1u);
  EXPECT_EQ(r.netlist.ports.at("in").to_string(), "w1,o1");
  EXPECT_EQ(port_texts(r.open_ports), (std::vector<std::string>{"w2,o2"}));
  EXPECT_DOUBLE_EQ(r.instance_origin("w2")->first, 10.0);
  const auto& p = r.port_positions.at({"w2", "o2"});
  EXPECT_DOUBLE_EQ(p.x, 20.0);
  EXPECT_DOUBLE_EQ(p.rotation, 0.0);
}

TEST(Extraction, ToleranceDecidesWhatTouches) {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("top");
  w.sref("straight_L10", 0, 0, {.name = "a"});
  w.sref("straight_L10", 10005, 3, {.name = "b"});  // 5 nm and 3 nm off
  w.end_cell();
  w.context_info({straight_meta()});
  std::string bytes = w.finish();
  EXPECT_TRUE(extract(bytes, 4).netlist.nets.empty());
  EXPECT_EQ(extract(bytes, 5).netlist.nets.size(), 1u);
  auto negative = extract(bytes, -1);
  EXPECT_TRUE(negative.netlist.nets.empty());
  EXPECT_EQ(negative.open_ports.size(), 4u);
}

TEST(Extraction, RotatedMirroredAndArrayedInstances) {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("top");
  w.sref("straight_L10", 0, 0, {.name = "a"});
  w.sref("straight_L10", 20000, 0, {.angle = 180, .name = "b"});  // o1 at (20000,0) facing 0
  w.sref("straight_L10", 20000, 0, {.angle = 90, .mirror = true, .name = "m"});
  // Array: 3 columns of straights, 10 um pitch, starting at (0, 5000).
  w.aref("straight_L10", 3, 1, {0, 5000}, {30000, 5000}, {0, 5000});
  w.end_cell();
  w.context_info({straight_meta()});
  auto r = extract(w.finish());
  // a.o2 (10000,0) facing 0 meets b.o2: b turned by 180 puts o2 at (10000, 0) facing 180.
  // m mirrored then turned by 90: o1 (0,0) stays at (20000,0) facing fmod(90+180,360)=270
  // and o2 (10000,0) goes to (20000,10000) facing 90; b.o1 at (20000,0) faces 0: no match.
  // The array's elements chain: <0.0>.o2 - <1.0>.o1 and <1.0>.o2 - <2.0>.o1.
  EXPECT_EQ(net_texts(r.netlist),
            (std::vector<std::string>{
                "a,o2 - b,o2", "straight_L10_0_5000<0.0>,o2 - straight_L10_0_5000<1.0>,o1",
                "straight_L10_0_5000<1.0>,o2 - straight_L10_0_5000<2.0>,o1"}));
  const auto& m_o2 = r.port_positions.at({"m", "o2"});
  EXPECT_DOUBLE_EQ(m_o2.x, 20.0);
  EXPECT_DOUBLE_EQ(m_o2.y, 10.0);
  EXPECT_DOUBLE_EQ(m_o2.rotation, 90.0);
  EXPECT_DOUBLE_EQ(r.port_positions.at({"m", "o1"}).rotation, 270.0);
}

TEST(Extraction, InstancesWithoutMetadataAndDuplicateNames) {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("logo_W5");
  w.rect(2, 0, 0, 0, 100, 100);
  w.end_cell();
  w.begin_cell("top");
  w.sref("straight_L10", 0, 0, {.name = "x"});
  w.sref("logo_W5", 500, 500, {.name = "logo"});
  w.sref("straight_L10", 10000, 0, {.name = "x"});  // same name again
  w.end_cell();
  w.context_info({straight_meta()});
  auto r = extract(w.finish());
  ASSERT_EQ(r.netlist.instances.size(), 2u);
  EXPECT_EQ(r.netlist.instances.begin()->first, "x");
  EXPECT_EQ(r.netlist.instances.at("logo"), "logo");
  // Ports of one instance name never connect to each other.
  EXPECT_TRUE(r.netlist.nets.empty());
  EXPECT_EQ(r.open_ports.size(), 4u);
  EXPECT_DOUBLE_EQ(r.instance_origin("x")->first, 10.0);  // the later one's position
}

TEST(Extraction, OpensSchematicComponentsWithComposedTransforms) {
  GdsWriter w;
  straight_cell(w);
  // The sub-circuit: a straight at (1000, 2000).
  w.begin_cell("mzi_D5");
  w.sref("straight_L10", 1000, 2000, {.name = "c1"});
  w.end_cell();
  w.begin_cell("top");
  w.sref("mzi_D5", 100000, 0, {.angle = 90, .mirror = true, .name = "mzi_1"});
  w.sref("mzi_D5", 0, 0, {.name = "mzi_2"});
  w.end_cell();
  w.context_info({straight_meta()});
  std::string bytes = w.finish();

  auto flat = extract(bytes);
  EXPECT_EQ(flat.netlist.instances.size(), 2u);
  EXPECT_EQ(flat.netlist.instances.at("mzi_1"), "mzi");

  auto opened = extract(bytes, 1, {"mzi"});
  ASSERT_EQ(opened.netlist.instances.size(), 2u);
  EXPECT_EQ(opened.netlist.instances.at("mzi_1~c1"), "straight");
  // Mirrored parent: (1000, 2000) -> (1000, -2000), turned by 90 -> (2000, 1000).
  auto [x, y] = opened.instance_origin("mzi_1~c1").value();
  EXPECT_DOUBLE_EQ(x, 102.0);
  EXPECT_DOUBLE_EQ(y, 1.0);
  // The child's o2 (10000, 0) mirrored and turned: (0, 10000) from the child's origin;
  // the child's rotation under a mirrored parent is fmod(90 - 0 + 360, 360) = 90 with
  // the mirror flag set, so o2 (facing 0) faces fmod(90 + 360, 360) = 90.
  const auto& o2 = opened.port_positions.at({"mzi_1~c1", "o2"});
  EXPECT_DOUBLE_EQ(o2.x, 102.0);
  EXPECT_DOUBLE_EQ(o2.y, 11.0);
  EXPECT_DOUBLE_EQ(o2.rotation, 90.0);
  auto [x2, y2] = opened.instance_origin("mzi_2~c1").value();
  EXPECT_DOUBLE_EQ(x2, 1.0);
  EXPECT_DOUBLE_EQ(y2, 2.0);
}

TEST(Extraction, HierarchyCycleIsAnErrorNotAHang) {
  GdsWriter w;
  w.begin_cell("loop_A");
  w.sref("loop_B", 0, 0, {.name = "b"});
  w.end_cell();
  w.begin_cell("loop_B");
  w.sref("loop_A", 0, 0, {.name = "a"});
  w.end_cell();
  w.begin_cell("top");
  w.sref("loop_A", 0, 0, {.name = "l"});
  w.end_cell();
  auto gds = tessik_core::gds::GdsData::load_bytes(w.finish());
  ASSERT_TRUE(gds.ok());
  // Without opening, the cycle is never walked.
  auto plain = ex::extract_loaded(gds.value(), 1, {}, false);
  ASSERT_TRUE(plain.ok());
  auto opened = ex::extract_loaded(std::move(gds).value(), 1, {"loop"}, true);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message().find("places itself"), std::string::npos);
}

TEST(Extraction, LayoutWithoutCells) {
  GdsWriter w;
  w.context_info({straight_meta()});
  auto gds = tessik_core::gds::GdsData::load_bytes(w.finish());
  ASSERT_TRUE(gds.ok());
  auto r = ex::extract_loaded(std::move(gds).value(), 1, {}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Cell not found: No cells found in GDS");
}

TEST(CountInstancePorts, ComponentTableFirstThenDistinctUsage) {
  tessik_netlist::ExtractedNetlist n;
  n.instances.insert({"s1", "straight"});
  n.instances.insert({"u", "unknown"});
  n.instances.insert({"idle", "unknown"});
  n.nets = {
      {{"u", "o1"}, {"s1", "o1"}}, {{"u", "o1"}, {"ghost", "e1"}}, {{"u", "o2"}, {"s1", "o2"}}};
  n.ports.insert({"in", {"u", "o3"}});
  tessik_core::gds::parser::ComponentPorts table{{"straight", {"o1", "o2", "o3", "o4"}}};
  auto counts = tessik_core::netlist::count_instance_ports(n, table);
  EXPECT_EQ(counts.at("s1"), 4u);
  EXPECT_EQ(counts.at("u"), 3u);
  EXPECT_EQ(counts.at("ghost"), 1u);
  EXPECT_EQ(counts.count("idle"), 0u);
}

namespace {

// An arrayed chain of `n` straights whose ends meet two instances of one
// name, so ports are renumbered by instance row.
std::string chain_with_shared_names_at_its_ends(int n) {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("top");
  w.aref("straight_L10", n, 1, {0, 0}, {n * 10000, 0}, {0, 10000});
  w.sref("straight_L10", -10000, 0, {.name = "d"});
  w.sref("straight_L10", n * 10000, 0, {.name = "d"});
  w.end_cell();
  w.context_info({straight_meta()});
  return w.finish();
}

}  // namespace

// Large enough for the two-thread path.
TEST(Extraction, LongChainWithSharedNamesAtItsEnds) {
  constexpr int n = 30000;
  auto r = extract(chain_with_shared_names_at_its_ends(n));
  auto name = [](int k) { return "straight_L10_0_0<" + std::to_string(k) + ".0>"; };
  ASSERT_EQ(r.netlist.instances.size(), n + 1u);
  EXPECT_EQ(r.netlist.instances.nth(n)->first, "d");
  std::vector<std::string> expected = {name(0) + ",o1 - d,o2"};
  for (int k = 0; k + 1 < n; ++k) expected.push_back(name(k) + ",o2 - " + name(k + 1) + ",o1");
  expected.push_back(name(n - 1) + ",o2 - d,o1");
  EXPECT_EQ(net_texts(r.netlist), expected);
  // Both ends of "d" are used by name, so nothing is left open.
  EXPECT_TRUE(r.open_ports.empty());
}

namespace {

// A one-port cell facing east, so stubs never connect to each other.
CellMeta stub_meta() {
  return CellMeta{.cell = "stub", .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 0}}};
}

// Stubs at the given points (nanometres), named in order, and a top cell
// with the given ports.
std::string stubs_layout(const std::vector<std::pair<std::string, tessik_test::Point>>& stubs,
                         const std::vector<PortMeta>& top_ports) {
  GdsWriter w;
  w.begin_cell("stub");
  w.rect(1, 0, -100, -100, 0, 100);
  w.end_cell();
  w.begin_cell("top");
  for (const auto& [name, at] : stubs) w.sref("stub", at.x, at.y, {.name = name});
  w.end_cell();
  w.context_info({stub_meta(), CellMeta{.cell = "top", .ports = top_ports}});
  return w.finish();
}

}  // namespace

// Of several unconnected placed ports in the window of a top port, the last
// in candidate order is taken: candidate order is by grid cell first, so with
// a 5 nm cell a port 2 nm to the left (cell -1) comes before one at the point.
TEST(Extraction, TopPortTakesTheLastFreeCandidate) {
  struct Case {
    int64_t tolerance;
    int32_t v_x;  // u sits at the origin, v at (v_x, 0)
    std::string chosen;
    std::string open;
  } cases[] = {{1, 0, "v,o1", "u,o1"}, {5, -2, "u,o1", "v,o1"}};
  for (const auto& c : cases) {
    auto r = extract(stubs_layout({{"u", {0, 0}}, {"v", {c.v_x, 0}}},
                                  {{.name = "in", .x = 0, .y = 0, .rotation = 180}}),
                     c.tolerance);
    ASSERT_EQ(r.netlist.ports.size(), 1u) << c.tolerance;
    EXPECT_EQ(r.netlist.ports.at("in").to_string(), c.chosen) << c.tolerance;
    EXPECT_EQ(port_texts(r.open_ports), std::vector<std::string>{c.open}) << c.tolerance;
  }
}

// A top port name given twice: the later choice replaces the earlier one in
// place, and the port the earlier one chose is open again.
TEST(Extraction, ReplacedTopPortChoiceIsOpen) {
  auto r = extract(stubs_layout({{"u", {0, 0}}, {"w", {50000, 0}}, {"x", {90000, 0}}},
                                {{.name = "in", .x = 0, .y = 0},
                                 {.name = "out", .x = 90000, .y = 0},
                                 {.name = "in", .x = 50000, .y = 0}}));
  EXPECT_EQ(r.netlist.ports.begin()->first, "in");
  EXPECT_EQ(r.netlist.ports.at("in").to_string(), "w,o1");
  EXPECT_EQ(r.netlist.ports.at("out").to_string(), "x,o1");
  EXPECT_EQ(port_texts(r.open_ports), std::vector<std::string>{"u,o1"});
}

// Three opened sub-circuits of two straights: 9 instances visited, 6 leaves
// with 12 ports. Each limit holds at its value and fails one below.
TEST(Extraction, InstanceAndPortLimits) {
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("mzi_D5");
  w.sref("straight_L10", 0, 0, {.name = "c1"});
  w.sref("straight_L10", 0, 5000, {.name = "c2"});
  w.end_cell();
  w.begin_cell("top");
  for (int k = 0; k < 3; ++k) w.sref("mzi_D5", k * 50000, 0, {.name = "m" + std::to_string(k)});
  w.end_cell();
  w.context_info({straight_meta()});
  auto gds = tessik_core::gds::GdsData::load_bytes(w.finish());
  ASSERT_TRUE(gds.ok());
  struct Case {
    ex::ExtractLimits limits;
    std::string error;  // empty: succeeds
  } cases[] = {
      {{.max_visited_instances = 9}, ""},
      {{.max_visited_instances = 8},
       "GDS file error: the hierarchy expands to more than 8 instances"},
      {{.max_placed_ports = 12}, ""},
      {{.max_placed_ports = 11}, "GDS file error: the layout places more than 11 ports"},
  };
  for (const auto& c : cases) {
    auto r = ex::extract_loaded(gds.value(), 1, {"mzi"}, true, {.limits = c.limits});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->netlist.instances.size(), 6u);
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The two-thread path gives what one thread gives, field by field, on a
// crowded random layout with shared instance names and top ports.
TEST(Extraction, TwoThreadsMatchOneThread) {
  std::mt19937_64 rng(11);
  GdsWriter w;
  straight_cell(w);
  w.begin_cell("top");
  for (int k = 0; k < 600; ++k) {
    const int32_t x = static_cast<int32_t>(rng() % 40) * 5000;
    const int32_t y = static_cast<int32_t>(rng() % 8) * 5000;
    w.sref("straight_L10", x, y,
           {.angle = 90.0 * static_cast<double>(rng() % 4),
            .mirror = rng() % 2 == 0,
            .name = "s" + std::to_string(rng() % 500)});
  }
  w.end_cell();
  CellMeta top{.cell = "top"};
  for (int k = 0; k < 40; ++k) {
    top.ports.push_back({.name = "p" + std::to_string(rng() % 30),
                         .x = static_cast<int64_t>(rng() % 40) * 5000,
                         .y = static_cast<int64_t>(rng() % 8) * 5000});
  }
  w.context_info({straight_meta(), top});
  auto gds = tessik_core::gds::GdsData::load_bytes(w.finish());
  ASSERT_TRUE(gds.ok());
  auto one = ex::extract_loaded(gds.value(), 1, {}, true,
                                {.parallel_leaves = std::numeric_limits<size_t>::max()});
  auto two = ex::extract_loaded(gds.value(), 1, {}, true, {.parallel_leaves = 0});
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_GT(one->netlist.nets.size(), 50u);
  EXPECT_GT(one->netlist.ports.size(), 5u);
  EXPECT_FALSE(one->open_ports.empty());
  EXPECT_EQ(one->netlist, two->netlist);
  EXPECT_EQ(one->open_ports, two->open_ports);
  EXPECT_EQ(one->instance_origins, two->instance_origins);
  ASSERT_EQ(one->port_positions.size(), two->port_positions.size());
  for (const auto& [key, p] : one->port_positions) {
    const auto& q = two->port_positions.at(key);
    EXPECT_TRUE(p.x == q.x && p.y == q.y && p.rotation == q.rotation) << key.to_string();
  }
}

namespace {

// Extraction with positions and `options`; a test failure when it fails.
tessik_core::Result<ex::ExtractionResult> extract_with(const std::string& bytes,
                                                       const ex::ExtractOptions& options) {
  auto gds = tessik_core::gds::GdsData::load_bytes(bytes);
  if (!gds) return gds.take_error();
  auto r = ex::extract_loaded(std::move(gds).value(), 1, {}, true, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r;
}

}  // namespace

TEST(Extraction, CompactNetsSpellOutAsTheRecords) {
  const std::string bytes = chain_with_shared_names_at_its_ends(200);
  const ex::ExtractionResult records = extract(bytes);
  auto r = extract_with(bytes, {.compact_nets = true});
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->compact_nets());
  EXPECT_TRUE(r->netlist.nets.empty());
  EXPECT_EQ(r->net_rows, records.net_rows);
  r->expand_nets();
  EXPECT_FALSE(r->compact_nets());
  EXPECT_EQ(r->netlist, records.netlist);
  EXPECT_EQ(r->open_ports, records.open_ports);
}

TEST(Extraction, OriginsByRowTheLaterLeafOfANameWins) {
  const ex::ExtractionResult r = extract(chain_with_shared_names_at_its_ends(50));
  ASSERT_EQ(r.instance_origins.size(), r.netlist.instances.size());
  // "d" is placed at -10 um, then at 500 um: one row, the later origin.
  EXPECT_EQ(r.netlist.instances.nth(50)->first, "d");
  EXPECT_EQ(r.instance_origins.back(), (std::pair{500.0, 0.0}));
  EXPECT_EQ(r.instance_origin("d"), (std::pair{500.0, 0.0}));
  EXPECT_EQ(r.instance_origin("straight_L10_0_0<3.0>"), (std::pair{30.0, 0.0}));
  EXPECT_EQ(r.instance_origin("nowhere"), std::nullopt);

  // Without positions kept there are no origins to find.
  auto bare = ex::extract_loaded(
      tessik_core::gds::GdsData::load_bytes(chain_with_shared_names_at_its_ends(5)).value(), 1, {},
      false);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->instance_origins.empty());
  EXPECT_EQ(bare->instance_origin("d"), std::nullopt);
}
