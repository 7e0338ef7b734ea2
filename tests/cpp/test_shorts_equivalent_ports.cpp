// Equivalent-port groups from geometry: ports on one connected piece of a
// cell's shapes, for short layers and connected layer pairs.
#include <gtest/gtest.h>

#include "core/shorts/equivalent_ports.h"
#include "gds_writer.h"

namespace sh = tessik_core::shorts;
using tessik_core::gds::EquivalentPortGroups;
using tessik_core::gds::GdsData;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::PortMeta;

namespace {

const tessik_core::shapes::Layer kMetal{10, 0};
const tessik_core::shapes::Layer kVia{11, 0};

PortMeta port(const char* name, int64_t x, int64_t y) {
  return {.name = name, .x = x, .y = y, .port_type = "electrical"};
}

// Cells, in name order:
//   gap         two metal squares 15 units apart; p on the first, q on the
//               second, mid in the gap within the margin of both: it joins
//               the first square's group only
//   margin_A10  one square, p1 inside, p2 10 units right of it
//   margin_B11  the same with p2 11 units right
//   mv          a metal square and a via square overlapping it; m on the
//               metal only, v on the via only
//   pad_S100    one metal square with e1..e4 on its sides
//   single      one port
//   touch       two metal squares sharing an edge; b on one, a10 and a2
//               on the other
GdsData layout() {
  GdsWriter w;
  for (const char* cell : {"margin_A10", "margin_B11", "pad_S100", "single"}) {
    w.begin_cell(cell);
    w.rect(10, 0, 0, 0, 1000, 1000);
    w.end_cell();
  }
  w.begin_cell("gap");
  w.rect(10, 0, 0, 0, 1000, 1000);
  w.rect(10, 0, 1015, 0, 2015, 1000);
  w.end_cell();
  w.begin_cell("mv");
  w.rect(10, 0, 0, 0, 1000, 1000);
  w.rect(11, 0, 800, 0, 2000, 1000);
  w.end_cell();
  w.begin_cell("touch");
  w.rect(10, 0, 0, 0, 1000, 1000);
  w.rect(10, 0, 1000, 0, 2000, 1000);
  w.end_cell();
  w.context_info({
      CellMeta{.cell = "gap",
               .ports = {port("p", 500, 500), port("mid", 1007, 500), port("q", 1500, 500)}},
      CellMeta{.cell = "margin_A10", .ports = {port("p1", 500, 500), port("p2", 1010, 500)}},
      CellMeta{.cell = "margin_B11", .ports = {port("p1", 500, 500), port("p2", 1011, 500)}},
      CellMeta{.cell = "mv", .ports = {port("v", 1900, 500), port("m", 100, 500)}},
      CellMeta{.cell = "pad_S100",
               .ports = {port("e1", 0, 500), port("e2", 500, 1000), port("e3", 1000, 500),
                         port("e4", 500, 0)}},
      CellMeta{.cell = "single", .ports = {port("e", 500, 500)}},
      CellMeta{.cell = "touch",
               .ports = {port("b", 1500, 500), port("a2", 500, 500), port("a10", 200, 500)}},
  });
  auto gds = GdsData::load_bytes(w.finish());
  EXPECT_TRUE(gds.ok()) << (gds.ok() ? "" : gds.error().message());
  return std::move(gds).value();
}

}  // namespace

TEST(ShortsEquivalentPorts, GroupsFollowConnectedShapes) {
  const GdsData gds = layout();
  const EquivalentPortGroups on_metal_layer = {
      {"gap", {"mid", "p"}},
      {"margin", {"p1", "p2"}},
      {"pad", {"e1", "e2", "e3", "e4"}},
      {"touch", {"a10", "a2", "b"}},  // joined by the shared edge; byte order
  };
  const EquivalentPortGroups across_pair = {
      {"gap", {"mid", "p"}},    {"margin", {"p1", "p2"}},
      {"mv", {"m", "v"}},       {"pad", {"e1", "e2", "e3", "e4"}},
      {"touch", {"a10", "a2"}},  // metal to metal does not connect here
  };
  struct Case {
    const char* what;
    std::vector<tessik_core::shapes::Layer> short_layers;
    std::vector<tessik_core::shapes::LayerPair> connected;
    EquivalentPortGroups expect;
  };
  const std::vector<Case> cases = {
      {"metal short layer", {kMetal}, {}, on_metal_layer},
      {"metal and via pair", {}, {{kMetal, kVia}}, across_pair},
      {"via and metal pair", {}, {{kVia, kMetal}}, across_pair},
      {"both short layers, no pair", {kMetal, kVia}, {}, on_metal_layer},
      {"no layers", {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh::derive_equivalent_ports(gds, c.short_layers, c.connected), c.expect) << c.what;
  }
}
