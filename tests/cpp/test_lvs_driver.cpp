// Whole LVS runs on small layouts built in code, and the driver's own steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/lvs/report.h"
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
using lvs::PortError;
using lvs::ShortError;
using lvs::runner::run_lvs;
using pl_netlist::InstancePort;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::ip;
using tessik_test::kChipSchematic;
using tessik_test::PinMeta;
using tessik_test::PortMeta;
using tessik_test::schematic;
using tessik_test::TempDir;
using tessik_test::two_port;

namespace {

struct Chip {
  bool with_second_straight = true;  // false: the route is open
  bool with_d2 = true;               // false: a device is missing
  std::string d2_name = "d2";
  std::string d2_cell = "dev";
  bool extra_coupler = false;  // an unconnected one-port device
};

// Devices d1 and d2 (1 um long) joined by two 10 um straights:
//   in - d1 - s_a - s_b - d2 - out
std::string chip_layout(const Chip& c) {
  GdsWriter w;
  for (const char* cell : {"dev", "dev2", "straight_L10", "gc"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -250, 1000, 250);
    w.end_cell();
  }
  w.begin_cell("chip");
  w.sref("dev", 0, 0, {.name = "d1"});
  w.sref("straight_L10", 1000, 0, {.name = "s_a"});
  if (c.with_second_straight) w.sref("straight_L10", 11000, 0, {.name = "s_b"});
  if (c.with_d2) w.sref(c.d2_cell, 21000, 0, {.name = c.d2_name});
  if (c.extra_coupler) w.sref("gc", 0, 50000, {.name = "g1"});
  w.end_cell();
  CellMeta top{.cell = "chip",
               .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 180},
                         {.name = "out", .x = 22000, .y = 0, .rotation = 0}}};
  CellMeta gc{.cell = "gc", .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180}}};
  w.context_info(
      {two_port("dev", 1000), two_port("dev2", 1000), two_port("straight_L10", 10000), gc, top});
  return w.finish();
}

LvsResult failed(std::vector<InstanceError> instances, std::vector<NetError> nets,
                 std::vector<PortError> ports, std::vector<OpenError> opens) {
  return {std::move(instances), std::move(nets), std::move(ports), std::move(opens), {}, false};
}

}  // namespace

TEST(LvsDriver, ChipRuns) {
  struct Case {
    const char* what;
    Chip chip;
    LvsResult want;
  };
  const std::vector<Case> cases = {
      {"clean: a chain through routing pieces", {}, LvsResult{}},
      {"a renamed device at its placement", {.d2_name = "dev_5"}, LvsResult{}},
      {"open route",
       {.with_second_straight = false},
       failed({}, {{NetError::Kind::MissingInLayout, {ip("d1", "o2"), ip("d2", "o1")}}}, {},
              {{{ip("s_a", "o2")}}, {{ip("d2", "o1")}}})},
      {"missing device",
       {.with_d2 = false},
       failed({{InstanceError::MissingInLayout{"d2", "dev"}}}, {},
              {{PortError::MissingInLayout{"out", ip("d2", "o2")}}}, {{{ip("s_b", "o2")}}})},
      {"extra device",
       {.extra_coupler = true},
       failed({{InstanceError::MissingInSchematic{"g1", "gc"}}}, {}, {}, {{{ip("g1", "o1")}}})},
      {"wrong component",
       {.d2_cell = "dev2"},
       failed({{InstanceError::ComponentMismatch{"d2", "dev", "dev2"}}}, {}, {}, {})},
  };
  TempDir dir("tessik_lvs");
  for (const auto& c : cases) {
    const fs::path gds = dir.write("chip.gds", chip_layout(c.chip));
    auto out = run_lvs(schematic(kChipSchematic), gds, LvsConfig{});
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message();
    EXPECT_EQ(out->result, c.want) << c.what;
    EXPECT_EQ(out->result.ok, c.want.all_empty()) << c.what;
  }
}

namespace {

// An mmi (o1 west; o2 and o3 east, 500 nm above and below) whose o2 and o3
// are interchangeable, and devices placed by name at (x, y) in nm.
const lvs::EquivalentGroups kMmiTwins = {{"mmi", {"o2", "o3"}}};

std::string twins_layout(
    const std::vector<std::tuple<const char*, const char*, int64_t, int64_t>>& placed) {
  GdsWriter w;
  for (const char* cell : {"mmi", "dev"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -750, 1000, 750);
    w.end_cell();
  }
  w.begin_cell("chip");
  for (const auto& [name, cell, x, y] : placed) w.sref(cell, x, y, {.name = name});
  w.end_cell();
  CellMeta mmi{.cell = "mmi",
               .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180},
                         {.name = "o2", .x = 1000, .y = 500, .rotation = 0},
                         {.name = "o3", .x = 1000, .y = -500, .rotation = 0}}};
  w.context_info({mmi, two_port("dev", 1000), CellMeta{.cell = "chip"}});
  return w.finish();
}

}  // namespace

// Whole runs through the two net-error passes that equivalent ports drive:
// a missing connection made on a twin port is forgiven, and errors that
// differ only by twin ports are reported once, on the group.
TEST(LvsDriver, EquivalentPortsRefineNetErrors) {
  using tessik_netlist::InstancePortRef;
  auto group = [](const char* instance) {
    return InstancePortRef::from_group(instance, {"o2", "o3"});
  };
  struct Case {
    const char* what;
    std::string layout;
    const char* schematic;
    std::vector<NetError> want;
  };
  const std::vector<Case> cases = {
      {"the layout joins d1 to the twin o3 the schematic did not name",
       twins_layout({{"m1", "mmi", 0, 0}, {"d1", "dev", 1000, -500}}),
       R"(
chip:
  instances:
    m1: {component: mmi}
    d1: {component: dev}
  connections:
    m1,o2: d1,o1
  placements:
    m1: {x: 0, y: 0}
    d1: {x: 1, y: -0.5}
)",
       // Only the extra connection is left, written on the group.
       {{NetError::Kind::MissingInSchematic, {ip("d1", "o1"), group("m1")}}}},
      {"two missing connections between twins of two mmis",
       twins_layout({{"m1", "mmi", 0, 0}, {"m2", "mmi", 0, 50000}}),
       R"(
chip:
  instances:
    m1: {component: mmi}
    m2: {component: mmi}
  connections:
    m1,o2: m2,o2
    m1,o3: m2,o3
  placements:
    m1: {x: 0, y: 0}
    m2: {x: 0, y: 50}
)",
       {{NetError::Kind::MissingInLayout, {group("m1"), group("m2")}}}},
  };
  LvsConfig twins;
  twins.equivalent_ports.value = lvs::EquivalentPorts::Explicit{kMmiTwins};
  TempDir dir("tessik_lvs");
  for (const auto& c : cases) {
    const fs::path gds = dir.write("chip.gds", c.layout);
    auto out = run_lvs(schematic(c.schematic), gds, twins);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message();
    // The report's text says which errors came out.
    const auto yaml = out->result.to_report().to_yaml();
    EXPECT_EQ(out->result.net_errors, c.want) << c.what << "\n" << (yaml.ok() ? *yaml : "");
    EXPECT_FALSE(out->result.ok) << c.what;
  }
}

TEST(LvsDriver, OutputHoldsTheComparedSidesInSchematicNames) {
  TempDir dir("tessik_lvs");
  const fs::path gds = dir.write("chip.gds", chip_layout({.d2_name = "dev_5"}));
  // The text form of the path works alike.
  auto out = run_lvs(schematic(kChipSchematic), gds.string(), LvsConfig{});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->result.ok);
  EXPECT_EQ(out->schematic.instances.size(), 2u);
  EXPECT_EQ(out->placements.at("d2"), (std::pair{21.0, 0.0}));
  EXPECT_TRUE(out->extraction.port_positions.count(ip("d2", "o2")));
  EXPECT_EQ(out->extraction.netlist.ports.at("out"), ip("d2", "o2"));
  // Instance origins stay, under the schematic's names; the layout's shapes
  // are freed when no short detection needs them, its port metadata stays.
  EXPECT_EQ(out->extraction.instance_origin("d2"), (std::pair{21.0, 0.0}));
  EXPECT_EQ(out->extraction.instance_origin("dev_5"), std::nullopt);
  EXPECT_EQ(out->extraction.gds.get_cell("chip"), nullptr);
  EXPECT_EQ(out->extraction.gds.component_ports().at("dev").size(), 2u);

  LvsConfig shorts;
  shorts.short_layers = {{1, 0}};
  auto kept = run_lvs(schematic(kChipSchematic), gds, shorts);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_NE(kept->extraction.gds.get_cell("chip"), nullptr);
  EXPECT_EQ(kept->result.instance_errors, out->result.instance_errors);
}

TEST(LvsDriver, ConfigurationsThatStillComplete) {
  TempDir dir("tessik_lvs");
  const fs::path gds = dir.write("chip.gds", chip_layout({}));
  // A top name the schematic lacks: the first component is compared.
  const std::string two_components = std::string(kChipSchematic) + R"(
misc:
  instances:
    q: {component: gc}
)";
  LvsConfig unknown_top;
  unknown_top.top_cell = "nowhere";
  // Without a top name the layout's top cell picks the component, not the
  // schematic's order.
  const std::string chip_second = R"(
misc:
  instances:
    q: {component: gc}
)" + std::string(kChipSchematic);
  // Short layers on a layout without shorts: nothing is added, ok stays.
  LvsConfig short_layers;
  short_layers.short_layers = {{1, 0}};
  short_layers.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
  for (const auto& [yaml, config] :
       {std::pair{two_components, unknown_top}, std::pair{chip_second, LvsConfig{}},
        std::pair{std::string(kChipSchematic), short_layers}}) {
    auto out = run_lvs(schematic(yaml), gds, config);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->result, LvsResult{});
  }

  // An empty schematic: every layout port is extra. Every layout instance
  // here has two ports and, with no schematic instance, reads as a routing
  // piece, so none is reported.
  auto empty = run_lvs({}, gds, LvsConfig{});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->result.ok);
  EXPECT_EQ(empty->result.port_errors,
            (std::vector<PortError>{{PortError::MissingInSchematic{"in", ip("d1", "o1")}},
                                    {PortError::MissingInSchematic{"out", ip("d2", "o2")}}}));
  EXPECT_TRUE(empty->result.instance_errors.empty());
  EXPECT_TRUE(empty->result.net_errors.empty());
}

TEST(LvsDriver, LayoutFailuresAreReturned) {
  TempDir dir("tessik_lvs");
  auto missing = run_lvs(schematic(kChipSchematic), "/nonexistent/dir/chip.gds", LvsConfig{});
  ASSERT_FALSE(missing.ok());

  // Only the context structure: nothing to extract.
  GdsWriter w;
  w.context_info({two_port("dev", 1000)});
  auto empty = run_lvs(schematic(kChipSchematic), dir.write("empty.gds", w.finish()), LvsConfig{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "Cell not found: No cells found in GDS");
}

TEST(LvsDriver, EquivalentPortGroups) {
  GdsWriter w;
  for (const char* cell : {"pad_S100", "ring_R10"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, 0, 100, 100);
    w.end_cell();
  }
  const std::vector<PortMeta> four = {
      {.name = "p1"}, {.name = "p2", .x = 1}, {.name = "p3", .x = 2}, {.name = "p4", .x = 3}};
  w.context_info(
      {{.cell = "pad_S100", .ports = four, .pins = {{.name = "e", .ports = {0, 1, 2, 3}}}},
       {.cell = "ring_R10",
        .ports = four,
        .pins = {{.name = "a", .ports = {0, 1}}, {.name = "b", .ports = {2, 3}}}}});
  auto gds = tessik_core::gds::GdsData::load_bytes(w.finish());
  ASSERT_TRUE(gds.ok()) << gds.error().message();

  using Groups = lvs::EquivalentGroups;
  const Groups pad_pins = {{"pad", {"p1", "p2", "p3", "p4"}}};
  const Groups ring_pins = {{"ring", {"p1", "p2"}}, {"ring", {"p3", "p4"}}};
  const Groups explicit_pad = {{"pad", {"p1", "p2"}}};

  LvsConfig given;
  given.equivalent_ports.value = lvs::EquivalentPorts::Explicit{explicit_pad};
  LvsConfig given_no_pins = given;
  given_no_pins.use_pins = false;
  LvsConfig automatic;
  automatic.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
  LvsConfig automatic_no_pins = automatic;
  automatic_no_pins.use_pins = false;

  auto join = [](Groups a, const Groups& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::pair<LvsConfig, Groups>> cases = {
      {given, join(explicit_pad, ring_pins)},  // pad has groups: no pad pins
      {given_no_pins, explicit_pad},
      {automatic, join(pad_pins, ring_pins)},  // no layers: nothing derived
      {automatic_no_pins, {}},
      {LvsConfig{}, join(pad_pins, ring_pins)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lvs::runner::equivalent_port_groups(cases[i].first, *gds), cases[i].second)
        << "case " << i;
  }
}

TEST(LvsDriver, ExplainedShortsForgivePortlessExtraInstances) {
  auto extra = [](const char* name, const char* component) {
    return InstanceError{InstanceError::MissingInSchematic{name, component}};
  };
  auto short_between = [](const char* a, const char* b) {
    ShortError s;
    s.chain1 = a;
    s.chain2 = b;
    return s;
  };
  const tessik_core::gds::ComponentPorts ports = {{"pad", {"e1"}}, {"empty", {}}};
  LvsResult r;
  r.instance_errors = {extra("p1", "pad"),  extra("x", "blob"),
                       extra("y", "empty"), extra("z", "blob"),
                       extra("w", "blob"),  {InstanceError::MissingInLayout{"x", "blob"}}};
  r.short_errors = {short_between("w", "q")};  // what the schematic left
  lvs::runner::forgive_explained_short_instances(
      r, {short_between("x", "y"), short_between("w", "p1")}, ports);
  // x and y took part only in explained shorts and have no ports; p1 has
  // ports, z was in no short, w is still shorted.
  EXPECT_EQ(r.instance_errors,
            (std::vector<InstanceError>{extra("p1", "pad"),
                                        extra("z", "blob"),
                                        extra("w", "blob"),
                                        {InstanceError::MissingInLayout{"x", "blob"}}}));
}

TEST(LvsDriver, ShortsDecideTheVerdict) {
  // A short between chains without ports is never explained by the
  // schematic: it stays and fails a result that had passed.
  ShortError s;
  s.chain1 = "a";
  s.chain2 = "b";
  LvsResult passed;
  lvs::runner::apply_shorts(passed, {s}, {}, {}, {});
  EXPECT_FALSE(passed.ok);
  EXPECT_EQ(passed.short_errors, std::vector<ShortError>{s});

  // No shorts leave a failed result failed.
  LvsResult failing;
  failing.port_errors.push_back({PortError::MissingInLayout{"o1", ip("u", "o1")}});
  failing.ok = false;
  lvs::runner::apply_shorts(failing, {}, {}, {}, {});
  EXPECT_FALSE(failing.ok);
  EXPECT_TRUE(failing.short_errors.empty());
}
