// Whole LVS runs with short layers and connected layer pairs: shorts found in
// the drawn shapes, shorts the schematic explains, and equivalent ports
// derived from the shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/lvs/runner/lvs.h"
#include "gds_writer.h"
#include "lvs_fixtures.h"

namespace fs = std::filesystem;
namespace lvs = tessik_core::lvs;
using lvs::InstanceError;
using lvs::LvsConfig;
using lvs::LvsResult;
using lvs::NetError;
using lvs::OpenError;
using lvs::ShortError;
using lvs::runner::run_lvs;
using pl_netlist::InstancePort;
using tessik_netlist::InstancePortRef;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::ip;
using tessik_test::PortMeta;
using tessik_test::schematic;
using tessik_test::TempDir;
using tessik_test::two_port;

namespace {

const lvs::Layer kWg{1, 0};
const lvs::Layer kM1{41, 0};
const lvs::Layer kVia{44, 0};
const lvs::Layer kM2{49, 0};

LvsResult run(const std::string& gds_bytes, const std::string& yaml, const LvsConfig& config) {
  TempDir dir("tessik_shorts");
  auto out = run_lvs(schematic(yaml), dir.write("chip.gds", gds_bytes), config);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().message());
  EXPECT_TRUE(out.ok() && out->warnings.empty());
  return out.ok() ? std::move(out->result) : LvsResult{};
}

LvsConfig with_layers(std::vector<lvs::Layer> short_layers,
                      std::vector<lvs::LayerPair> connected = {}) {
  LvsConfig config;
  config.short_layers = std::move(short_layers);
  config.connected_layers = std::move(connected);
  return config;
}

// An overlap ring as its sorted distinct corners: the ring's start and
// direction are the polygon library's choice.
std::vector<lvs::Point> corners(const lvs::Polygon& ring) {
  EXPECT_FALSE(ring.empty());
  EXPECT_EQ(ring.front(), ring.back()) << "an overlap ring is closed";
  std::vector<lvs::Point> out(ring.begin(), ring.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<lvs::Point> box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
}

// Net errors as sets: the ports of an extra connection that a short adds come
// from a hash set, and so does their order once merged.
void sort_net_errors(LvsResult& r) {
  for (auto& e : r.net_errors) {
    std::sort(e.ports.begin(), e.ports.end(),
              [](const auto& a, const auto& b) { return a.to_string() < b.to_string(); });
  }
}

}  // namespace

// Couplers g1 and g2 (one port each) joined by two straights, and a third
// coupler g3 laid across the first straight: the route chain and g3
// overlap by 1 x 0.5 um.
TEST(LvsShorts, SameLayerShortAcrossARoute) {
  GdsWriter w;
  w.begin_cell("gc");
  w.rect(1, 0, 0, -250, 1000, 250);
  w.end_cell();
  w.begin_cell("straight_L10");
  w.rect(1, 0, 0, -250, 10000, 250);
  w.end_cell();
  w.begin_cell("chip");
  w.sref("gc", 0, 0, {.name = "g1"});
  w.sref("straight_L10", 1000, 0, {.name = "s_a"});
  w.sref("straight_L10", 11000, 0, {.name = "s_b"});
  w.sref("gc", 22000, 0, {.angle = 180, .name = "g2"});
  w.sref("gc", 5000, 0, {.name = "g3"});
  w.end_cell();
  w.context_info({{.cell = "gc", .ports = {{.name = "o1", .x = 1000, .rotation = 0}}},
                  two_port("straight_L10", 10000)});
  const std::string gds = w.finish();
  const std::string yaml = R"(
chip:
  instances:
    g1: {component: gc}
    g2: {component: gc}
    g3: {component: gc}
  connections:
    g1,o1: g2,o1
  placements:
    g1: {x: 0, y: 0}
    g2: {x: 22, y: 0, rotation: 180}
    g3: {x: 5, y: 0}
)";

  // Without short layers only g3's unconnected port differs.
  const LvsResult plain = run(gds, yaml, LvsConfig{});
  EXPECT_EQ(plain.open_errors, (std::vector<OpenError>{{{ip("g3", "o1")}}}));
  EXPECT_TRUE(plain.net_errors.empty());
  EXPECT_TRUE(plain.short_errors.empty());

  LvsResult r = run(gds, yaml, with_layers({kWg}));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.short_errors.size(), 1u);
  const ShortError& s = r.short_errors[0];
  EXPECT_EQ(s.chain1, "g3");
  EXPECT_EQ(s.chain2, "g1,o1 -> g2,o1");
  EXPECT_EQ(s.chain1_ports, (std::vector<InstancePort>{ip("g3", "o1")}));
  EXPECT_EQ(s.chain2_ports, (std::vector<InstancePort>{ip("g1", "o1"), ip("g2", "o1")}));
  EXPECT_TRUE(s.through_chains.empty());
  ASSERT_EQ(s.overlap_polygons.size(), 1u);
  EXPECT_EQ(corners(s.overlap_polygons[0]), box(5.0, -0.25, 6.0, 0.25));
  // The short joins g3,o1 to both ends of the route, which the schematic
  // does not (g1,o1 - g2,o1 it does): one extra net. g3's open port is
  // explained by the short.
  sort_net_errors(r);
  const std::vector<InstancePortRef> extra = {{ip("g1", "o1")}, {ip("g2", "o1")}, {ip("g3", "o1")}};
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{{NetError::Kind::MissingInSchematic, extra}}));
  EXPECT_TRUE(r.open_errors.empty());
  EXPECT_TRUE(r.instance_errors.empty());
  EXPECT_TRUE(r.port_errors.empty());
}

// Pads p1 and p2 with metal on 41/0, apart from each other; a via bar drawn
// in the top cell reaches both. Only the pair (41/0, 44/0) sees the short,
// through the top cell's shapes.
TEST(LvsShorts, CrossLayerShortThroughTopCellShapes) {
  GdsWriter w;
  w.begin_cell("pad");
  w.rect(41, 0, -5000, -5000, 5000, 5000);
  w.end_cell();
  w.begin_cell("chip");
  w.sref("pad", 0, 0, {.name = "p1"});
  w.sref("pad", 30000, 0, {.name = "p2"});
  w.rect(44, 0, 3000, -1000, 27000, 1000);
  w.end_cell();
  w.context_info({{.cell = "pad", .ports = {{.name = "e1", .x = -5000, .rotation = 180}}}});
  const std::string gds = w.finish();
  const std::string yaml = R"(
chip:
  instances:
    p1: {component: pad}
    p2: {component: pad}
  placements:
    p1: {x: 0, y: 0}
    p2: {x: 30, y: 0}
)";
  const std::vector<OpenError> opens = {{{ip("p1", "e1")}}, {{ip("p2", "e1")}}};
  for (const auto& config : {with_layers({kM1, kVia}), with_layers({}, {{kM2, kVia}})}) {
    const LvsResult r = run(gds, yaml, config);
    EXPECT_TRUE(r.short_errors.empty());
    EXPECT_EQ(r.open_errors, opens);
  }

  for (const auto& pair : {lvs::LayerPair{kM1, kVia}, lvs::LayerPair{kVia, kM1}}) {
    const LvsResult r = run(gds, yaml, with_layers({}, {pair}));
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.short_errors.size(), 1u);
    const ShortError& s = r.short_errors[0];
    EXPECT_EQ(s.chain1, "p1");
    EXPECT_EQ(s.chain2, "p2");
    EXPECT_EQ(s.chain1_ports, (std::vector<InstancePort>{ip("p1", "e1")}));
    EXPECT_EQ(s.chain2_ports, (std::vector<InstancePort>{ip("p2", "e1")}));
    EXPECT_EQ(s.through_chains, (std::vector<std::string>{"top-cell polygons"}));
    ASSERT_EQ(s.overlap_polygons.size(), 2u);
    EXPECT_EQ(corners(s.overlap_polygons[0]), box(3.0, -1.0, 5.0, 1.0));
    EXPECT_EQ(corners(s.overlap_polygons[1]), box(25.0, -1.0, 27.0, 1.0));
    // The pads' ports are joined, which the schematic does not do; their
    // open ports are explained.
    EXPECT_EQ(r.net_errors, (std::vector<NetError>{{NetError::Kind::MissingInSchematic,
                                                    {{ip("p1", "e1")}, {ip("p2", "e1")}}}}));
    EXPECT_TRUE(r.open_errors.empty());
    EXPECT_TRUE(r.instance_errors.empty());
  }
}

// The schematic joins a,e1 and b,e1; the layout joins them with a metal
// patch (a cell without ports, unknown to the schematic) instead of ports
// that meet. The shorts through the patch are what the schematic asks for:
// they go, and so do the missing net, the open ports and the extra patch.
TEST(LvsShorts, ShortsTheSchematicExplainsLeaveAPassingRun) {
  GdsWriter w;
  w.begin_cell("contact");
  w.rect(49, 0, -2000, -2000, 2000, 2000);
  w.end_cell();
  w.begin_cell("patch");
  w.rect(49, 0, 0, -1000, 20000, 1000);
  w.end_cell();
  w.begin_cell("chip");
  w.sref("contact", 0, 0, {.name = "a"});
  w.sref("contact", 20000, 0, {.name = "b"});
  w.sref("patch", 0, 0, {.name = "m"});
  w.end_cell();
  w.context_info({{.cell = "contact", .ports = {{.name = "e1", .x = -2000, .rotation = 180}}}});
  const std::string gds = w.finish();
  const std::string yaml = R"(
chip:
  instances:
    a: {component: contact}
    b: {component: contact}
  connections:
    a,e1: b,e1
  placements:
    a: {x: 0, y: 0}
    b: {x: 20, y: 0}
)";

  const LvsResult plain = run(gds, yaml, LvsConfig{});
  EXPECT_EQ(plain.instance_errors,
            (std::vector<InstanceError>{{InstanceError::MissingInSchematic{"m", "patch"}}}));
  EXPECT_EQ(plain.net_errors, (std::vector<NetError>{{NetError::Kind::MissingInLayout,
                                                      {{ip("a", "e1")}, {ip("b", "e1")}}}}));
  EXPECT_EQ(plain.open_errors.size(), 2u);

  const LvsResult r = run(gds, yaml, with_layers({kM2}));
  EXPECT_EQ(r, LvsResult{});
  EXPECT_TRUE(r.ok);
}

// Two 10 um pads, each with four ports on one metal square, joined by a
// wire from p1,e3 to p2,e1. The other six pad ports are open; groups derived
// from the metal forgive them, and the wire touching the pads is no short.
TEST(LvsShorts, AutoEquivalentPortsFromAShortLayer) {
  GdsWriter w;
  w.begin_cell("pad_S10");
  w.rect(49, 0, -5000, -5000, 5000, 5000);
  w.end_cell();
  w.begin_cell("wire_L10");
  w.rect(49, 0, 0, -1000, 10000, 1000);
  w.end_cell();
  w.begin_cell("chip");
  w.sref("pad_S10", 0, 0, {.name = "p1"});
  w.sref("wire_L10", 5000, 0, {.name = "w"});
  w.sref("pad_S10", 20000, 0, {.name = "p2"});
  w.end_cell();
  const std::vector<PortMeta> pad_ports = {{.name = "e1", .x = -5000, .rotation = 180},
                                           {.name = "e2", .y = 5000, .rotation = 90},
                                           {.name = "e3", .x = 5000, .rotation = 0},
                                           {.name = "e4", .y = -5000, .rotation = 270}};
  w.context_info({{.cell = "pad_S10", .ports = pad_ports}, two_port("wire_L10", 10000)});
  const std::string gds = w.finish();
  const std::string yaml = R"(
chip:
  instances:
    p1: {component: pad}
    p2: {component: pad}
  connections:
    p1,e3: p2,e1
  placements:
    p1: {x: 0, y: 0}
    p2: {x: 20, y: 0}
)";

  const LvsResult plain = run(gds, yaml, LvsConfig{});
  EXPECT_EQ(plain.open_errors.size(), 6u);
  EXPECT_TRUE(plain.net_errors.empty());

  LvsConfig automatic = with_layers({kM2});
  automatic.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
  EXPECT_EQ(run(gds, yaml, automatic), LvsResult{});

  // Layers that miss the pads' metal derive no group.
  LvsConfig elsewhere = with_layers({}, {{kM1, kVia}});
  elsewhere.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
  EXPECT_EQ(run(gds, yaml, elsewhere).open_errors.size(), 6u);
}
