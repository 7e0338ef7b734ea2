// Whole runs on layouts written the way the current layout library writes
// them: port entries last index first with an 'info' item, all-angle ports,
// quoted pin indices, layout-wide cross-sections, hierarchies whose nested
// instances the layout names after their cells, and generated top cell names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cli/operations.h"
#include "core/extract/extractor.h"
#include "core/lvs/runner/lvs.h"
#include "gds_writer.h"
#include "lvs_fixtures.h"

namespace fs = std::filesystem;
namespace lvs = tessik_core::lvs;
using lvs::LvsConfig;
using lvs::LvsResult;
using lvs::OpenError;
using lvs::runner::run_lvs;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::ip;
using tessik_test::schematic;
using tessik_test::TempDir;

namespace {

struct CurrentPort {
  std::string name;
  int64_t x = 0, y = 0;
  int rotation = 0;
  std::string type = "optical";
};

// A cell's metadata in the current notation: ports from the last index to
// the first, each with an 'info' item and the layout-wide cross-section
// "xs_500"; pins with quoted indices.
CellMeta current_cell(const std::string& cell, const std::vector<CurrentPort>& ports,
                      const std::vector<std::string>& pin_indices = {}) {
  CellMeta meta{.cell = cell};
  for (size_t i = ports.size(); i-- > 0;) {
    const CurrentPort& p = ports[i];
    meta.raw_entries.push_back(
        "META('moldkit:ports:" + std::to_string(i) +
        "')={'cross_section'=>'xs_500','info'=>{'cross_section'=>'strip'},'name'=>'" + p.name +
        "','port_type'=>'" + p.type + "','trans'=>[trans:r" + std::to_string(p.rotation) + " " +
        std::to_string(p.x) + "," + std::to_string(p.y) + "]}");
  }
  if (!pin_indices.empty()) {
    std::string list;
    for (const std::string& i : pin_indices) list += (list.empty() ? "'" : ",'") + i + "'";
    meta.raw_entries.push_back(
        "META('moldkit:pins:0')={'info'=>{},'name'=>'e','pin_type'=>'DC','ports'=>(" + list + ")}");
  }
  return meta;
}

const std::vector<std::string> kLayoutEntries = {
    "META('moldkit:settings:version')={'moldkit'=>'2.1'}",
    "META('moldkit:cross_section:xs_500')={'layer_enclosure'=>'78687732','width'=>#500}"};

void box_cell(GdsWriter& w, const char* cell) {
  w.begin_cell(cell);
  w.rect(1, 0, 0, -250, 1000, 250);
  w.end_cell();
}

// A heater with an electrical pin, a pad whose four sides are one pin, and
// a wire from the heater's e1 up to the pad's south side; the chip's ports
// are the heater's optical ends. Without `wire` the two are left apart;
// without `pins` neither cell has a pin; `extra` adds a heater the
// schematic lacks.
struct HeaterChip {
  bool wire = true;
  bool pins = true;
  bool extra = false;
};

std::string heater_and_pad(const HeaterChip& c = {}) {
  GdsWriter w;
  for (const char* cell : {"heater_W2", "pad_S100", "wire_L10"}) box_cell(w, cell);
  w.begin_cell("chip");
  w.sref("heater_W2", 0, 0, {.name = "h1"});
  if (c.wire) w.sref("wire_L10", 5000, 5000, {.angle = 90, .name = "w1"});
  w.sref("pad_S100", 5000, 15000, {.name = "p1"});
  if (c.extra) w.sref("heater_W2", 0, -90000, {.name = "extra"});
  w.end_cell();
  using Pins = std::vector<std::string>;
  w.context_info({current_cell("heater_W2",
                               {{"o1", 0, 0, 180},
                                {"o2", 20000, 0, 0},
                                {"e1", 5000, 5000, 90, "electrical"},
                                {"e2", 15000, 5000, 90, "electrical"}},
                               c.pins ? Pins{"2", "3"} : Pins{}),
                  current_cell("pad_S100",
                               {{"e1", 0, 0, 270, "electrical"},
                                {"e2", 50000, 50000, 0, "electrical"},
                                {"e3", 0, 100000, 90, "electrical"},
                                {"e4", -50000, 50000, 180, "electrical"}},
                               c.pins ? Pins{"0", "1", "2", "3"} : Pins{}),
                  current_cell("wire_L10", {{"o1", 0, 0, 180, "electrical"},
                                            {"o2", 10000, 0, 0, "electrical"}}),
                  current_cell("chip", {{"in", 0, 0, 180}, {"out", 20000, 0, 0}})},
                 kLayoutEntries);
  return w.finish();
}

constexpr const char* kHeaterSchematic = R"(
chip:
  instances:
    h1: {component: heater}
    w1: {component: wire}
    p1: {component: pad}
  connections:
    h1,e1: w1,o1
    w1,o2: p1,e1
  ports:
    in: h1,o1
    out: h1,o2
)";

// Two copies of a sub-circuit (a splitter feeding a straight), one turned
// by 90 degrees, one mirrored. The layout names the nested instances after
// their cells; the schematic calls them splitter and wg. The sub-circuit's
// ports lead nowhere: the schematic leaves them open too.
std::string nested_pairs(int64_t splitter_dx = 0) {
  GdsWriter w;
  for (const char* cell : {"mmi1x2", "straight_L10"}) box_cell(w, cell);
  w.begin_cell("alpha_pair_X1");
  w.sref("mmi1x2", static_cast<int32_t>(splitter_dx), 0, {.name = "mmi1x2_1"});
  w.sref("straight_L10", 10000, 625, {.name = "straight_2"});
  w.end_cell();
  w.begin_cell("chip_A1b2");
  w.sref("alpha_pair_X1", 100000, 50000, {.angle = 90, .name = "p1"});
  w.sref("alpha_pair_X1", 0, 200000, {.mirror = true, .name = "p2"});
  w.end_cell();
  w.context_info(
      {current_cell("mmi1x2", {{"o1", 0, 0, 180}, {"o2", 10000, 625, 0}, {"o3", 10000, -625, 0}}),
       current_cell("straight_L10", {{"o1", 0, 0, 180}, {"o2", 10000, 0, 0}})},
      kLayoutEntries);
  return w.finish();
}

// Keys sorted as netlist writers sort them: the sub-circuit comes first.
constexpr const char* kNestedSchematic = R"(
alpha_pair:
  connections:
    splitter,o2: wg,o1
  instances:
    splitter: {component: mmi1x2}
    wg: {component: straight}
  placements:
    splitter: {x: 0, y: 0, rotation: 0, mirror: false}
    wg: {x: 10, y: 0.625, rotation: 0, mirror: false}
  ports:
    in: splitter,o1
    out: wg,o2
    spare: splitter,o3
chip:
  instances:
    p1: {component: alpha_pair}
    p2: {component: alpha_pair}
  placements:
    p1: {x: 100, y: 50, rotation: 90, mirror: false}
    p2: {x: 0, y: 200, rotation: 0, mirror: true}
)";

std::set<std::string> instance_error_names(const LvsResult& r) {
  std::set<std::string> names;
  for (const auto& e : r.instance_errors) names.insert(e.name());
  return names;
}

}  // namespace

TEST(RealLayouts, QuotedPinsAndDescendingPortsForgiveSpareSides) {
  TempDir dir("tessik_real");
  const fs::path gds = dir.write("heater.gds", heater_and_pad());
  auto out = run_lvs(schematic(kHeaterSchematic), gds, LvsConfig{});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The heater's pin is e1, e2 (ports 2 and 3 counted from port 0), and the
  // pad's four sides are one pin: the unused sides are no open ports.
  EXPECT_EQ(out->result, LvsResult{});
  // Widths come from the layout-wide cross-section entry.
  EXPECT_EQ(out->extraction.port_positions.at(ip("h1", "o1")).width, 0.5);

  LvsConfig no_pins;
  no_pins.use_pins = false;
  auto strict = run_lvs(schematic(kHeaterSchematic), gds, no_pins);
  ASSERT_TRUE(strict.ok());
  EXPECT_EQ(strict->result.open_errors,
            (std::vector<OpenError>{
                {{ip("h1", "e2")}}, {{ip("p1", "e2")}}, {{ip("p1", "e3")}}, {{ip("p1", "e4")}}}));
}

TEST(RealLayouts, AllAnglePortsConnect) {
  // A bend whose far port points 30 degrees up, and a straight turned by 30
  // degrees that starts there.
  GdsWriter w;
  for (const char* cell : {"bend_A30", "straight_L10"}) box_cell(w, cell);
  w.begin_cell("chip");
  w.sref("bend_A30", 0, 0, {.name = "b1"});
  w.sref("straight_L10", 31057, 17209, {.angle = 30, .name = "s1"});
  w.end_cell();
  CellMeta bend{.cell = "bend_A30",
                .raw_entries = {"META('moldkit:ports:1')={'cross_section'=>'xs_500','info'=>{},"
                                "'name'=>'o2','port_type'=>'optical','dcplx_trans'=>"
                                "[dcplxtrans:r30 *1 31.057,17.209]}",
                                "META('moldkit:ports:0')={'cross_section'=>'xs_500','info'=>{},"
                                "'name'=>'o1','port_type'=>'optical','trans'=>[trans:r180 0,0]}"}};
  w.context_info({bend, current_cell("straight_L10", {{"o1", 0, 0, 180}, {"o2", 10000, 0, 0}})},
                 kLayoutEntries);
  TempDir dir("tessik_real");
  auto netlist = tessik_core::netlist::extractor::extract_netlist_with_tolerance(
      dir.write("bend.gds", w.finish()).string(), 1);
  ASSERT_TRUE(netlist.ok()) << netlist.error().message();
  ASSERT_EQ(netlist->nets.size(), 1u);
  const auto& net = netlist->nets[0];
  EXPECT_EQ(std::minmax(net.p1, net.p2), std::minmax(ip("b1", "o2"), ip("s1", "o1")));
}

TEST(RealLayouts, NestedInstancesPairByComposedPlacement) {
  TempDir dir("tessik_real");
  LvsConfig forgive;
  forgive.allow_schematic_opens = true;

  // Differently named nested instances, turned and mirrored sub-circuits:
  // every one pairs, and the sub-circuits' open ports are the schematic's.
  const fs::path gds = dir.write("pairs.gds", nested_pairs());
  auto out = run_lvs(schematic(kNestedSchematic), gds, forgive);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->result, LvsResult{});
  EXPECT_EQ(out->layout_top_cell, "chip_A1b2");

  // Without the option those open ports are reported, and nothing else.
  auto strict = run_lvs(schematic(kNestedSchematic), gds, LvsConfig{});
  ASSERT_TRUE(strict.ok());
  EXPECT_TRUE(strict->result.instance_errors.empty());
  EXPECT_TRUE(strict->result.net_errors.empty());
  EXPECT_EQ(strict->result.open_errors.size(), 6u);

  // A splitter moved by 2 um is no longer paired, nor connected.
  auto moved =
      run_lvs(schematic(kNestedSchematic), dir.write("moved.gds", nested_pairs(2000)), forgive);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(instance_error_names(moved->result),
            (std::set<std::string>{"p1~mmi1x2_1", "p1~splitter", "p2~mmi1x2_1", "p2~splitter"}));
  EXPECT_FALSE(moved->result.ok);
}

TEST(RealLayouts, SchematicOpensForgiveOnlyWhatTheSchematicLeavesOpen) {
  // The pad's spare sides, with pins off: open in the schematic too.
  TempDir dir("tessik_real");
  const fs::path gds = dir.write("heater.gds", heater_and_pad());
  LvsConfig no_pins;
  no_pins.use_pins = false;
  no_pins.allow_schematic_opens = true;
  auto out = run_lvs(schematic(kHeaterSchematic), gds, no_pins);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->result, LvsResult{});

  // A port the schematic connects stays reported when the layout leaves it
  // open (the wire is gone, so w1 is missing and both ends of its links
  // are open); the pad's spare sides are still forgiven.
  auto broken =
      run_lvs(schematic(kHeaterSchematic),
              dir.write("broken.gds", heater_and_pad({.wire = false, .extra = true})), no_pins);
  ASSERT_TRUE(broken.ok());
  // h1,e1 and p1,e1 are connected in the schematic; h1,e2 is not. Every
  // port of the instance the schematic lacks stays open.
  std::vector<OpenError> want = {{{ip("h1", "e1")}}, {{ip("p1", "e1")}}};
  for (const char* port : {"o1", "o2", "e1", "e2"}) want.push_back({{ip("extra", port)}});
  auto got = broken->result.open_errors;
  auto by_name = [](const OpenError& a, const OpenError& b) {
    return a.instance_ports < b.instance_ports;
  };
  std::sort(got.begin(), got.end(), by_name);
  std::sort(want.begin(), want.end(), by_name);
  EXPECT_EQ(got, want);
}

TEST(RealLayouts, ReportDatabaseFilesMarkersUnderTheTopCell) {
  TempDir dir("tessik_real");
  tessik_cli::LvsOptions options;
  options.layout = dir.write("generated_layout.gds", nested_pairs()).string();
  options.schematic = schematic(kNestedSchematic);
  std::vector<std::string> warnings;
  auto run = tessik_cli::lvs(options, warnings);
  ASSERT_TRUE(run.ok());
  const std::string& text = run->report;
  EXPECT_NE(text.find("<top-cell>chip_A1b2</top-cell>"), std::string::npos) << text;
  EXPECT_NE(text.find("<cell>chip_A1b2</cell>"), std::string::npos);
  EXPECT_EQ(text.find("generated_layout"), std::string::npos);
  // No short detection ran: no category that would read as passed.
  EXPECT_EQ(text.find("<name>short</name>"), std::string::npos);
  EXPECT_NE(text.find("<name>open</name>"), std::string::npos);

  options.short_layers = std::vector<lvs::Layer>{{1, 0}};
  auto with_shorts = tessik_cli::lvs(options, warnings);
  ASSERT_TRUE(with_shorts.ok());
  EXPECT_NE(with_shorts->report.find("<name>short</name>"), std::string::npos);

  // Two top cells: no single one to file under, so the file's stem.
  GdsWriter w;
  box_cell(w, "a");
  box_cell(w, "b");
  options.layout = dir.write("two_tops.gds", w.finish()).string();
  auto two = tessik_cli::lvs(options, warnings);
  ASSERT_TRUE(two.ok());
  EXPECT_NE(two->report.find("<top-cell>two_tops</top-cell>"), std::string::npos);
}
