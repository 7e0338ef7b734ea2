// The HTML report page: its data against the report database, escaping, and
// how much of the layout it draws within its budgets.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/lvs/report_html.h"
#include "core/lvs/report_rdb.h"
#include "core/lvs/runner/lvs.h"
#include "core/lvs/runner/schematic.h"
#include "lvs_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessik_core::lvs::HtmlBudget;
using tessik_core::lvs::HtmlDetail;
using tessik_core::lvs::HtmlPage;
using tessik_core::lvs::LvsConfig;
using tessik_core::lvs::runner::LvsOutput;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;
using tessik_test::TempDir;
using tessik_test::two_port;

// Used as an instance name in the layout and as a file name in the run info, so the tests can see
// whether names reach the page as text or as markup.
constexpr const char* kEvil = "<script>window.pwned=1</script>";

// in - d1 - s_a - (gap) - d2 - out, and an unconnected coupler named kEvil
// turned by 90 degrees: a net missing in the layout, open ports, an extra
// instance whose name would be markup.
std::string faulty_chip() {
  GdsWriter w;
  // Each of the three leaf cells gets a 1000 by 500 rectangle on the port layer 1/0 and a 1000 by
  // 4000 one on 68/0, which sets the cell's extent.
  for (const char* cell : {"dev", "straight_L10", "gc"}) {
    w.begin_cell(cell);
    w.rect(1, 0, 0, -250, 1000, 250);
    // The "everything" case expects no 68/0 layer in the page, so only layers with ports are drawn
    // as shapes.
    w.rect(68, 0, 0, -2000, 1000, 2000);  // a layer no port sits on
    w.end_cell();
  }
  // d1 covers 0..1000 and s_a, length 10000, runs from 1000 to 11000, so d2 at 21000 leaves the
  // gap that breaks the in-out net.
  w.begin_cell("chip");
  w.sref("dev", 0, 0, {.name = "d1"});
  w.sref("straight_L10", 1000, 0, {.name = "s_a"});
  w.sref("dev", 21000, 0, {.name = "d2"});
  // Turned by 90 degrees about its origin, the cell's extent of 0..1000 by -2000..2000 becomes
  // -2000..2000 by 0..1000, and the offset lifts it to y 50000..51000, the -2..2 by 50..51 um path
  // the budget test looks for.
  w.sref("gc", 0, 50000, {.angle = 90, .name = kEvil});
  w.end_cell();
  // The top cell's ports sit at the two chain ends, 0 and 22000, the far side of d2.
  CellMeta top{.cell = "chip",
               .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 180},
                         {.name = "out", .x = 22000, .y = 0, .rotation = 0}}};
  CellMeta gc{.cell = "gc", .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180}}};
  w.context_info({two_port("dev", 1000), two_port("straight_L10", 10000), gc, top});
  return w.finish();
}

// keep_layout decides whether the run keeps the layout's placements; with false the page receives
// none and draws no cells.
LvsOutput run(const fs::path& gds, bool keep_layout) {
  LvsConfig config;
  config.keep_layout = keep_layout;
  auto out = tessik_core::lvs::runner::run_lvs(tessik_test::schematic(tessik_test::kChipSchematic),
                                               gds, config);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only return from a void function.
  EXPECT_TRUE(out.ok()) << out.error().message();
  return std::move(out).value();
}

// An empty placements map is passed as null, the same rule the database test below applies, so
// page and database locate errors from the same data.
HtmlPage page(const LvsOutput& out, const HtmlBudget& budget = {}) {
  const auto open = tessik_core::lvs::runner::component_names(
      tessik_test::schematic(tessik_test::kChipSchematic));
  // The run info carries the layout file name, the schematic file names and a status line; the
  // escaping test shows the first two are escaped in the page.
  tessik_core::lvs::HtmlRunInfo info{"chip.gds", {"chip.pic.yml"}, "LVS FAILED", {}};
  return tessik_core::lvs::html_report(out.result, out.extraction,
                                       out.placements.empty() ? nullptr : &out.placements, open,
                                       info, budget);
}

// The data block the page's script reads.
nlohmann::json page_data(const std::string& html) {
  // The block is cut at the first "</script>" after its opening tag, so kEvil can arrive whole in
  // the parsed data only if the page writes it without a literal "</script>" inside the block.
  const std::string open = "<script type=\"application/json\" id=\"tessik-data\">";
  const size_t begin = html.find(open);
  EXPECT_NE(begin, std::string::npos);
  const size_t from = begin + open.size();
  const size_t end = html.find("</script>", from);
  return nlohmann::json::parse(html.substr(from, end - from));
}

// A report database value in the page's form: its kind, then its numbers.
nlohmann::json as_shape(const tessik_rdb::Value& v) {
  // Each value becomes [kind, numbers...], a polygon flattened to x1, y1, x2, y2 and so on;
  // std::get throws for any other alternative, such as a text value.
  if (const auto* b = std::get_if<tessik_rdb::BoxValue>(&v))
    return {"box", b->left, b->bottom, b->right, b->top};
  if (const auto* e = std::get_if<tessik_rdb::EdgeValue>(&v))
    return {"edge", e->x1, e->y1, e->x2, e->y2};
  if (const auto* p = std::get_if<tessik_rdb::PointValue>(&v)) return {"point", p->x, p->y};
  nlohmann::json a = nlohmann::json::array({"polygon"});
  for (const auto& [x, y] : std::get<tessik_rdb::PolygonValue>(v).points)
    a.push_back(x), a.push_back(y);
  return a;
}

// The layout is written once for the whole suite: the static directory is created in
// SetUpTestSuite and deleted in TearDownTestSuite, so it outlives every test in between.
class HtmlReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tessik_html");
    gds_ = dir_->write("chip.gds", faulty_chip());
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static fs::path gds_;
};
TempDir* HtmlReport::dir_ = nullptr;
fs::path HtmlReport::gds_;

// The page's errors must match the database items one to one and in order: each item's first value
// is its message text, the rest are its shapes.
TEST_F(HtmlReport, EveryErrorOnceWithTheReportDatabaseShapes) {
  const LvsOutput out = run(gds_, true);
  ASSERT_FALSE(out.result.ok);
  const auto db = out.result.to_rdb_with_positions(
      "chip", &out.extraction.port_positions, out.placements.empty() ? nullptr : &out.placements);
  const nlohmann::json data = page_data(page(out).html);
  const auto& errors = data.at("errors");
  ASSERT_EQ(errors.size(), db.items.size());
  size_t shapes = 0;
  for (size_t i = 0; i < db.items.size(); ++i) {
    const auto& item = db.items[i];
    const auto& e = errors[i];
    EXPECT_EQ(e.at("category"), item.category);
    EXPECT_EQ(e.at("message"), std::get<tessik_rdb::TextValue>(item.values[0]).text);
    EXPECT_EQ(e.contains("comment"), item.comment.has_value());
    nlohmann::json want = nlohmann::json::array();
    for (size_t k = 1; k < item.values.size(); ++k) want.push_back(as_shape(item.values[k]));
    EXPECT_EQ(e.at("shapes"), want) << item.category;
    shapes += want.size();
  }
  // Fails if every item carried only its text.
  EXPECT_GT(shapes, 0u);
  // The extra coupler's name arrives whole in the data.
  bool named = false;
  for (const auto& e : errors)
    named |= e.at("message").get<std::string>().find(kEvil) != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(HtmlReport, NamesFromTheFilesAreEscaped) {
  const LvsOutput out = run(gds_, true);
  tessik_core::lvs::HtmlRunInfo info{std::string("a<b>&\"'.gds"), {kEvil}, "LVS FAILED", {}};
  const std::string html =
      tessik_core::lvs::html_report(out.result, out.extraction, nullptr, {}, info).html;
  // Neither the raw name nor the raw file name may appear, while both escaped forms must, with all
  // five of < > & " ' replaced.
  EXPECT_EQ(html.find("<script>window"), std::string::npos);
  EXPECT_EQ(html.find("a<b>"), std::string::npos);
  EXPECT_NE(html.find("a&lt;b&gt;&amp;&quot;&#39;.gds"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;window.pwned=1&lt;/script&gt;"), std::string::npos);
  // Only the page's own two script elements.
  size_t scripts = 0;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
}

TEST_F(HtmlReport, PictureWithinItsBudgets) {
  const LvsOutput out = run(gds_, true);
  struct Case {
    const char* what;
    HtmlBudget budget;
    HtmlDetail detail;
    std::vector<const char*> present, absent;
  };
  // Four leaves; on the port layer 1/0 each has one rectangle of five points.
  const std::vector<Case> cases = {
      {"everything",
       {},
       HtmlDetail::shapes,
       {"class=\"outlines\"", "data-layer=\"1/0\""},
       {"class=\"tiles\"", "data-layer=\"68/0\""}},
      {"shapes past their budget",
       {.polygon_points = 19},
       HtmlDetail::outlines,
       {"class=\"outlines\"", "20 points on the port layers"},
       {"class=\"shapes\""}},
      {"outlines past their budget",
       {.polygon_points = 0, .outlines = 3},
       HtmlDetail::tiles,
       {"class=\"tiles\"", "density tiles"},
       {"class=\"outlines\"", "class=\"shapes\""}},
  };
  // The port layer holds 20 points, four leaves of five each, so a polygon budget of 19 drops the
  // page to outlines, and a budget of 0 points with 3 outlines for four instances drops it again
  // to tiles; the default budget keeps full shapes.
  for (const auto& c : cases) {
    const HtmlPage p = page(out, c.budget);
    EXPECT_EQ(p.detail, c.detail) << c.what;
    // Instances and points are counted in every case, whatever detail ends up drawn.
    EXPECT_EQ(p.instances, 4u) << c.what;
    EXPECT_EQ(p.shape_points, 20u) << c.what;
    for (const char* text : c.present)
      EXPECT_NE(p.html.find(text), std::string::npos) << c.what << ": " << text;
    for (const char* text : c.absent)
      EXPECT_EQ(p.html.find(text), std::string::npos) << c.what << ": " << text;
  }
  // The turned coupler is drawn where it is placed: x from -2 to 2 um, y from 50 to 51 um.
  const std::string html = page(out).html;
  // An SVG path: move to (-2, 50), 4 across, 1 up, 4 back, close.
  EXPECT_NE(html.find("M-2 50h4v1h-4Z"), std::string::npos);
}

// Without a kept layout no placements reach the page, so detail is none, yet the data still holds
// the errors and the top cell's two ports, in and out.
TEST_F(HtmlReport, WithoutTheLayoutsCellsOnlyPortsAndErrors) {
  const LvsOutput out = run(gds_, false);
  const HtmlPage p = page(out);
  EXPECT_EQ(p.detail, HtmlDetail::none);
  const nlohmann::json data = page_data(p.html);
  EXPECT_EQ(data.at("ports").size(), 2u);
  EXPECT_FALSE(data.at("errors").empty());
  EXPECT_EQ(p.html.find("class=\"outlines\""), std::string::npos);
}

}  // namespace
