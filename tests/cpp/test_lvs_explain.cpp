// Why checks fail: the facts of port pairs against the matching rules, the
// near ports of open ports, the facts of missing connections, and the width
// check at connections; on small layouts built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "core/extract/match.h"
#include "core/lvs/explain.h"
#include "core/lvs/report.h"
#include "core/lvs/report_rdb.h"
#include "core/lvs/runner/lvs.h"
#include "gds_writer.h"
#include "lvs_fixtures.h"

namespace fs = std::filesystem;
namespace lvs = tessik_core::lvs;
using lvs::LvsConfig;
using lvs::PortPairFacts;
using lvs::WidthError;
using lvs::runner::run_lvs;
using tessik_core::netlist::types::Port;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::ip;
using tessik_test::PortMeta;
using tessik_test::schematic;
using tessik_test::TempDir;
using tessik_test::two_port;

namespace {

using Reasons = std::vector<std::string>;

Port at(double x, double y, double rotation, std::optional<std::string> type = "optical",
        std::optional<double> width = std::nullopt) {
  return Port{width, "p", std::move(type), x, y, rotation};
}

}  // namespace

TEST(PortPairFacts, EachRuleOfTheMatching) {
  struct Case {
    const char* what;
    Port b;
    const char* b_instance;
    int64_t dx, dy;
    double rotation_difference;
    Reasons reasons;
  };
  // From a,o1 at the origin facing east (0 degrees), tolerance 1 nm.
  const std::vector<Case> cases = {
      {"connects", at(0.001, 0.001, 180), "b", 1, 1, 180, {}},
      {"moved 2 um in y", at(0, 2, 180), "b", 0, 2000, 180, {"distance"}},
      {"2 nm in x", at(-0.002, 0, 180), "b", -2, 0, 180, {"distance"}},
      {"turned", at(0, 0, 90), "b", 0, 0, 90, {"not facing"}},
      {"one degree off", at(0, 0, 181), "b", 0, 0, 181, {"not facing"}},
      {"half a degree off", at(0, 0, 180.5), "b", 0, 0, 180.5, {}},
      {"-180 faces 0", at(0, 0, -180), "b", 0, 0, 180, {}},
      {"typed", at(0, 0, 180, "electrical"), "b", 0, 0, 180, {"type"}},
      {"untyped matches any", at(0, 0, 180, std::nullopt), "b", 0, 0, 180, {}},
      {"same instance", at(0, 0, 180), "a", 0, 0, 180, {"same instance"}},
      {"everything at once",
       at(5, 0, 0, "electrical"),
       "a",
       5000,
       0,
       0,
       {"distance", "not facing", "type", "same instance"}},
  };
  for (const auto& c : cases) {
    const PortPairFacts f =
        lvs::port_pair_facts(ip("a", "o1"), at(0, 0, 0), ip(c.b_instance, "o2"), c.b, 1);
    EXPECT_EQ(f.dx_nm, c.dx) << c.what;
    EXPECT_EQ(f.dy_nm, c.dy) << c.what;
    EXPECT_DOUBLE_EQ(f.rotation_difference, c.rotation_difference) << c.what;
    EXPECT_EQ(f.reasons, c.reasons) << c.what;
  }
  // A negative tolerance connects nothing: always too far.
  EXPECT_EQ(
      lvs::port_pair_facts(ip("a", "o1"), at(0, 0, 0), ip("b", "o2"), at(0, 0, 180), -1).reasons,
      Reasons{"distance"});
}

namespace {

// Device a (1 um, two ports) at the origin; device b placed per case; the
// schematic connects a,o2 to b,o1. Cell "dev_e" has an electrical o1,
// "loop" has o1 and o2 on one spot facing each other, "gc" one port.
struct Placement {
  const char* cell = "dev";
  int64_t x = 1000, y = 0;
  double angle = 0;
  bool lone_coupler = false;  // a one-port cell far from everything
};

std::string layout(const Placement& b) {
  GdsWriter w;
  for (const char* cell : {"dev", "dev_e", "loop", "gc"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -250, 1000, 250);
    w.end_cell();
  }
  w.begin_cell("chip");
  w.sref("dev", 0, 0, {.name = "a"});
  w.sref(b.cell, b.x, b.y, {.angle = b.angle, .name = "b"});
  if (b.lone_coupler) w.sref("gc", 500000, 500000, {.name = "g"});
  w.end_cell();
  CellMeta dev_e = two_port("dev_e", 1000);
  dev_e.ports[0].port_type = "electrical";
  CellMeta loop{.cell = "loop",
                .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180},
                          {.name = "o2", .x = 0, .y = 0, .rotation = 0}}};
  CellMeta gc{.cell = "gc", .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180}}};
  w.context_info({two_port("dev", 1000), dev_e, loop, gc});
  return w.finish();
}

constexpr const char* kPair = R"(
chip:
  instances:
    a: {component: dev}
    b: {component: dev}
  connections:
    a,o2: b,o1
)";

}  // namespace

TEST(Explain, NearPortsAndMissingConnectionsSayWhichRuleFailed) {
  struct Case {
    const char* what;
    Placement b;
    // Near ports of the open error of a,o2: (port, dx, dy, reasons).
    std::vector<std::tuple<std::string, int64_t, int64_t, Reasons>> near;
  };
  const std::vector<Case> cases = {
      {"moved 2 um",
       {.y = 2000},
       {{"a,o1", -1000, 0, {"distance", "same instance"}}, {"b,o1", 0, 2000, {"distance"}}}},
      {"rotated",
       {.x = 1000, .angle = 90},
       {{"b,o1", 0, 0, {"not facing"}}, {"a,o1", -1000, 0, {"distance", "same instance"}}}},
      {"typed",
       {.cell = "dev_e"},
       {{"b,o1", 0, 0, {"type"}}, {"a,o1", -1000, 0, {"distance", "same instance"}}}},
  };
  TempDir dir("tessik_explain");
  LvsConfig explain;
  explain.explain = true;
  for (const auto& c : cases) {
    const fs::path gds = dir.write("chip.gds", layout(c.b));
    auto out = run_lvs(schematic(kPair), gds, explain);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message();
    const auto& r = out->result;
    ASSERT_FALSE(r.ok) << c.what;
    auto open = std::find_if(r.open_errors.begin(), r.open_errors.end(), [](const auto& e) {
      return e.instance_ports == std::vector{ip("a", "o2")};
    });
    ASSERT_NE(open, r.open_errors.end()) << c.what;
    ASSERT_TRUE(open->near) << c.what;
    ASSERT_GE(open->near->size(), c.near.size()) << c.what;
    for (size_t i = 0; i < c.near.size(); ++i) {
      const auto& [port, dx, dy, reasons] = c.near[i];
      const PortPairFacts& f = (*open->near)[i];
      EXPECT_EQ(f.from, ip("a", "o2")) << c.what;
      EXPECT_EQ(f.port.to_string(), port) << c.what << " #" << i;
      EXPECT_EQ(f.dx_nm, dx) << c.what << " #" << i;
      EXPECT_EQ(f.dy_nm, dy) << c.what << " #" << i;
      EXPECT_EQ(f.reasons, reasons) << c.what << " #" << i;
    }
    EXPECT_LE(open->near->size(), lvs::kMaxNearPorts);
    // The missing connection carries the facts of its own pair, the same
    // as b,o1 has among the near ports.
    ASSERT_EQ(r.net_errors.size(), 1u) << c.what;
    const auto& explanation = r.net_errors[0].explanation;
    ASSERT_TRUE(explanation) << c.what;
    auto pair = std::find_if(open->near->begin(), open->near->end(),
                             [](const PortPairFacts& f) { return f.port == ip("b", "o1"); });
    ASSERT_NE(pair, open->near->end()) << c.what;
    EXPECT_EQ(*explanation, *pair) << c.what;

    // Without the option: the same verdict and no explanations at all.
    auto plain = run_lvs(schematic(kPair), gds, LvsConfig{});
    ASSERT_TRUE(plain.ok());
    auto stripped = r;
    for (auto& e : stripped.open_errors) e.near.reset();
    for (auto& e : stripped.net_errors) e.explanation.reset();
    EXPECT_EQ(plain->result, stripped) << c.what;
  }
}

TEST(Explain, SameInstanceAndLonePorts) {
  TempDir dir("tessik_explain");
  LvsConfig explain;
  explain.explain = true;
  // "loop" holds two facing ports on one spot: they never connect.
  const fs::path gds =
      dir.write("chip.gds", layout({.cell = "loop", .x = 50000, .lone_coupler = true}));
  auto out = run_lvs(schematic(kPair), gds, explain);
  ASSERT_TRUE(out.ok()) << out.error().message();
  std::map<std::string, std::vector<PortPairFacts>> near;
  for (const auto& e : out->result.open_errors) {
    ASSERT_EQ(e.instance_ports.size(), 1u);
    ASSERT_TRUE(e.near);
    near[e.instance_ports[0].to_string()] = *e.near;
  }
  ASSERT_EQ(near.count("b,o1"), 1u);
  ASSERT_EQ(near["b,o1"].size(), 1u);
  EXPECT_EQ(near["b,o1"][0].port, ip("b", "o2"));
  EXPECT_EQ(near["b,o1"][0].reasons, Reasons{"same instance"});
  // Nothing within 10 um of the coupler: an empty list, not a missing one.
  ASSERT_EQ(near.count("g,o1"), 1u);
  EXPECT_TRUE(near["g,o1"].empty());
  // a,o2 and b,o1 are 49 um apart: no near port, and the missing
  // connection's facts still tell the distance.
  ASSERT_EQ(out->result.net_errors.size(), 1u);
  ASSERT_TRUE(out->result.net_errors[0].explanation);
  EXPECT_EQ(out->result.net_errors[0].explanation->dx_nm, 49000);
  EXPECT_EQ(out->result.net_errors[0].explanation->reasons, Reasons{"distance"});
}

namespace {

// Half-nanometre database units: three straights in a row, s1 (0.5 um
// wide) - s2 (0.45 um) - s3 (0.5005 um) - s4 (no width).
std::string width_layout() {
  GdsWriter w(0.5e-9);
  for (const char* cell : {"wg500", "wg450", "wg5005", "wgnone"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -500, 20000, 500);
    w.end_cell();
  }
  w.begin_cell("chip");
  const char* cells[] = {"wg500", "wg450", "wg5005", "wgnone", "wg500"};
  for (int i = 0; i < 5; ++i) {
    w.sref(cells[i], 20000 * i, 0, {.name = "s" + std::to_string(i + 1)});
  }
  w.end_cell();
  auto cell = [](const char* name, std::optional<int64_t> width) {
    CellMeta m = two_port(name, 20000);
    if (width) {
      m.cross_sections = {{"xs", *width}};
      for (auto& p : m.ports) p.cross_section = "xs";
    }
    return m;
  };
  const CellMeta chip{.cell = "chip",
                      .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 180},
                                {.name = "out", .x = 100000, .y = 0, .rotation = 0}}};
  w.context_info({cell("wg500", 1000), cell("wg450", 900), cell("wg5005", 1001),
                  cell("wgnone", std::nullopt), chip});
  return w.finish();
}

constexpr const char* kWidthChip = R"(
chip:
  instances:
    s1: {component: wg500}
    s5: {component: wg500}
  connections:
    s1,o2: s5,o1
  ports:
    in: s1,o1
    out: s5,o2
)";

}  // namespace

TEST(WidthCheck, OnlyDifferencesAboveOneNanometreAreErrors) {
  TempDir dir("tessik_widths");
  const fs::path gds = dir.write("chip.gds", width_layout());
  auto plain = run_lvs(schematic(kWidthChip), gds, LvsConfig{});
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_TRUE(plain->result.ok);
  EXPECT_FALSE(plain->result.widths_checked);

  LvsConfig checked;
  checked.check_widths = true;
  // Equivalent ports do not forgive a width mismatch.
  checked.equivalent_ports.value = lvs::EquivalentPorts::Explicit{{{"wg450", {"o1", "o2"}}}};
  auto out = run_lvs(schematic(kWidthChip), gds, checked);
  ASSERT_TRUE(out.ok()) << out.error().message();
  const auto& r = out->result;
  EXPECT_TRUE(r.widths_checked);
  EXPECT_FALSE(r.ok);
  // s1-s2: 50 nm, s2-s3: 50.5 nm; s3-s4 has no width on one side; s4-s5
  // neither. 0.5 vs 0.5005 never meet here, so the 0.5 nm case is below.
  EXPECT_EQ(r.width_errors,
            (std::vector<WidthError>{{ip("s1", "o2"), ip("s2", "o1"), 0.5, 0.45},
                                     {ip("s2", "o2"), ip("s3", "o1"), 0.45, 0.5005}}));
  // Everything else is as without the check.
  auto rest = r;
  rest.width_errors.clear();
  rest.widths_checked = false;
  rest.ok = true;
  EXPECT_EQ(rest, plain->result);
}

TEST(WidthCheck, HalfANanometreIsNoMismatch) {
  // The rule the extraction applies, at its edges.
  EXPECT_FALSE(tessik_core::netlist::extractor::widths_differ(0.5, 0.5005));
  EXPECT_FALSE(tessik_core::netlist::extractor::widths_differ(0.5, 0.501));
  EXPECT_TRUE(tessik_core::netlist::extractor::widths_differ(0.5, 0.5015));
  EXPECT_TRUE(tessik_core::netlist::extractor::widths_differ(0.5, 0.45));
  // And on a layout: 0.5 against 0.5005 um connected directly.
  GdsWriter w(0.5e-9);
  for (const char* cell : {"wg500", "wg5005"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -500, 20000, 500);
    w.end_cell();
  }
  w.begin_cell("chip");
  w.sref("wg500", 0, 0, {.name = "s1"});
  w.sref("wg5005", 20000, 0, {.name = "s2"});
  w.end_cell();
  auto cell = [](const char* name, int64_t width) {
    CellMeta m = two_port(name, 20000);
    m.cross_sections = {{"xs", width}};
    for (auto& p : m.ports) p.cross_section = "xs";
    return m;
  };
  const CellMeta chip{.cell = "chip",
                      .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 180},
                                {.name = "out", .x = 40000, .y = 0, .rotation = 0}}};
  w.context_info({cell("wg500", 1000), cell("wg5005", 1001), chip});
  TempDir dir("tessik_widths");
  LvsConfig checked;
  checked.check_widths = true;
  auto out = run_lvs(schematic(R"(
chip:
  instances:
    s1: {component: wg500}
    s2: {component: wg5005}
  connections:
    s1,o2: s2,o1
  ports:
    in: s1,o1
    out: s2,o2
)"),
                     dir.write("chip.gds", w.finish()), checked);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->result.width_errors.empty());
  EXPECT_TRUE(out->result.ok);
}

TEST(ExplainReports, RdbCommentsEdgesAndWidthItems) {
  using tessik_core::netlist::types::PortPositions;
  const PortPositions ports = {
      {ip("a", "o2"), at(1, 0, 0, "optical", 0.5)},
      {ip("b", "o1"), at(1, 2, 180, "optical", 0.45)},
  };
  lvs::LvsResult r;
  r.ok = false;
  const PortPairFacts facts = lvs::port_pair_facts(ip("a", "o2"), ports.at(ip("a", "o2")),
                                                   ip("b", "o1"), ports.at(ip("b", "o1")), 1);
  r.net_errors = {{lvs::NetError::Kind::MissingInLayout, {ip("a", "o2"), ip("b", "o1")}, facts}};
  r.open_errors = {{{ip("a", "o2")}, std::vector{facts}},
                   {{ip("g", "o1")}, std::vector<PortPairFacts>{}}};
  r.width_errors = {{ip("a", "o2"), ip("b", "o1"), 0.5, 0.45}};
  r.widths_checked = true;

  const auto db = r.to_rdb_with_positions("chip", &ports, nullptr);
  const std::string xml = db.to_lyrdb();
  const std::string line =
      "a,o2 and b,o1: dx 0 nm, dy 2000 nm, facing, types optical/optical, widths 0.5/0.45 um; "
      "fails: distance";
  EXPECT_EQ(lvs::port_pair_text(facts), line);
  ASSERT_EQ(db.items.size(), 4u);
  EXPECT_EQ(db.items[0].comment, line);
  EXPECT_EQ(db.items[1].comment, "Near ports:\n  " + line);
  EXPECT_EQ(db.items[2].comment, "No layout port within 10 um");
  EXPECT_EQ(db.items[3].category, "LVS.width");
  EXPECT_NE(xml.find("<name>width</name>"), std::string::npos);
  EXPECT_NE(xml.find("Width mismatches at connections"), std::string::npos);
  EXPECT_NE(xml.find("Width mismatch: a,o2 (0.5 um) &lt;-&gt; b,o1 (0.45 um)"), std::string::npos)
      << xml;
  // The open item: its box, then the edge to its nearest port.
  EXPECT_NE(xml.find("edge: (1,0;1,2)"), std::string::npos) << xml;
  // The width box: 0.5 wide, centred between the two ports.
  EXPECT_NE(xml.find("box: (0.75,0.75;1.25,1.25)"), std::string::npos) << xml;

  // Unchecked and unexplained: no width category, no comments.
  lvs::LvsResult plain = r;
  plain.width_errors.clear();
  plain.widths_checked = false;
  plain.net_errors[0].explanation.reset();
  for (auto& e : plain.open_errors) e.near.reset();
  const std::string plain_xml = plain.to_rdb_with_positions("chip", &ports, nullptr).to_lyrdb();
  EXPECT_EQ(plain_xml.find("width"), std::string::npos);
  EXPECT_EQ(plain_xml.find("<comment>"), std::string::npos);
}
