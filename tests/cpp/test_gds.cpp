// GDSII reading and layout loading: cells, instance naming, arrays, labels,
// metadata placement, the top cell, exact reals, and malformed streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/gds/gds_data.h"
#include "gds_writer.h"

namespace {

using namespace tessik_core;
using namespace tessik_core::gds;
using namespace tessik_test;
namespace b = tessik_test::gds_bytes;

// Loads in-memory bytes and records a non-fatal failure that carries the loader's message. The
// ternary calls error() only on failure. On failure it returns an empty GdsData, so the test keeps
// running and fails on its own later checks, for example when get_cell returns null.
GdsData load_ok(std::string bytes) {
  auto r = GdsData::load_bytes(std::move(bytes));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  if (!r.ok()) return {};
  return std::move(r).value();
}

// Builds a std::string for each instance name, in instance order. Comparing the resulting vector
// therefore checks both the names and their order.
std::vector<std::string> instance_names(const GdsCellData& cell) {
  std::vector<std::string> out;
  for (const auto& i : cell.instances) out.emplace_back(i.name);
  return out;
}

// Twelve int16 values form the BGNSTR payload: 24 bytes of data plus the 4-byte record header make
// a 28-byte record. The malformed-stream cases rely on that size when they compute offsets past a
// BGNSTR.
const std::string kDates = b::int16s({2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0});

// A library with one structure "top" holding `body` verbatim.
std::string stream_with_top(const std::string& body) {
  // Puts the raw element records between STRNAME and ENDSTR exactly as given, so a test can use
  // record orders of its own choosing instead of what GdsWriter emits.
  return b::library_start() + b::record(kGdsBgnStr, kGdsInt16, kDates) +
         b::record(kGdsStrName, kGdsAscii, b::ascii("top")) + body +
         b::record(kGdsEndStr, kGdsNoData) + b::record(kGdsEndLib, kGdsNoData);
}

// The cell is never closed with end_cell, yet the loaded stream is complete. With only one
// structure, that structure becomes the top cell, and the writer's default units give a database
// unit of 0.001 micrometres.
TEST(GdsLoad, SingleStructureIsTheTopCell) {
  GdsWriter w;
  w.begin_cell("only").rect(1, 0, 0, 0, 10, 10);
  GdsData d = load_ok(w.finish());
  EXPECT_EQ(d.top_cell_name(), "only");
  EXPECT_EQ(d.cells.size(), 1u);
  EXPECT_DOUBLE_EQ(d.dbu, 0.001);
}

// The reserved context structure is parsed for metadata only. It is absent from cells and is never
// a top-cell candidate, but the port it carries for "top" becomes available through
// get_cell_ports.
TEST(GdsLoad, ContextStructureIsNeitherACellNorTheTop) {
  GdsWriter w;
  w.begin_cell("top").rect(1, 0, 0, 0, 10, 10).end_cell();
  w.context_info({CellMeta{.cell = "top", .ports = {{.name = "o1"}}}});
  GdsData d = load_ok(w.finish());
  EXPECT_EQ(d.cells.count("$$$CONTEXT_INFO$$$"), 0u);
  EXPECT_EQ(d.cells.size(), 1u);
  EXPECT_EQ(d.top_cell_name(), "top");
  ASSERT_NE(d.get_cell_ports("top"), nullptr);
  EXPECT_EQ(d.get_cell_ports("top")->at(0).name, "o1");
}

// Two structures share the name "c". In cells, the second definition replaces the first, which is
// why the instance count is 2 and both instances point to "second".
TEST(GdsLoad, LaterStructureOfTheSameNameWins) {
  GdsWriter w;
  w.begin_cell("c").sref("first", 0, 0).end_cell();
  w.begin_cell("c").sref("second", 0, 0).sref("second", 5, 5).end_cell();
  GdsData d = load_ok(w.finish());
  ASSERT_NE(d.get_cell("c"), nullptr);
  ASSERT_EQ(d.get_cell("c")->instances.size(), 2u);
  EXPECT_EQ(d.get_cell("c")->instances[0].cell_name, "second");
  // The library keeps both; lookups by name find the first in file order.
  EXPECT_EQ(d.library.structures().size(), 2u);
  EXPECT_EQ(d.library.find_structure("c"), &d.library.structures()[0]);
}

// "a" is referenced by "user" and "leaf" is referenced by "b" and "z". Among the structures nobody
// references, the one that comes last in file order is "z".
TEST(GdsLoad, TopCellIsTheLastUnreferencedStructureInFileOrder) {
  GdsWriter w;
  w.begin_cell("a").end_cell();
  w.begin_cell("leaf").end_cell();
  w.begin_cell("b").sref("leaf", 0, 0).end_cell();
  w.begin_cell("user").sref("a", 0, 0).end_cell();
  w.begin_cell("z").sref("leaf", 0, 0).end_cell();
  // "user" and "z" are unreferenced; "z" comes last.
  GdsData d = load_ok(w.finish());
  EXPECT_EQ(d.top_cell_name(), "z");
  // Data assembled in code (no library) still gets a deterministic answer.
  GdsData manual;
  // Neither cell is referenced by the other. Without a library to supply file order, the
  // expectation fixes "p" as the answer for this pair.
  manual.cells["q"].name = "q";
  manual.cells["p"].name = "p";
  EXPECT_EQ(manual.top_cell_name(), "p");
}

// Every structure is referenced by another, so no candidate is left and the top cell is nullopt.
// Loading itself does not fail on the cycle.
TEST(GdsLoad, ReferenceCycleLoadsAndHasNoTopCell) {
  GdsWriter w;
  w.begin_cell("a").sref("b", 0, 0).end_cell();
  w.begin_cell("b").sref("a", 0, 0).end_cell();
  GdsData d = load_ok(w.finish());
  EXPECT_EQ(d.cells.size(), 2u);
  EXPECT_EQ(d.top_cell_name(), std::nullopt);
}

// The reference to an undefined structure stays as an instance with its cell_name. No cell is
// created for the missing name.
TEST(GdsLoad, ReferenceToMissingStructureIsKept) {
  GdsWriter w;
  w.begin_cell("top").sref("ghost", 1, 2);
  GdsData d = load_ok(w.finish());
  ASSERT_EQ(d.get_cell("top")->instances.size(), 1u);
  EXPECT_EQ(d.get_cell("top")->instances[0].cell_name, "ghost");
  EXPECT_EQ(d.get_cell("ghost"), nullptr);
}

TEST(GdsLoad, InstanceNamesAndTransformations) {
  struct Case {
    const char* label;
    RefOptions options;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"no transformation", {}, "wg_100_-200"},
      {"turned and mirrored", {.angle = 90, .mirror = true}, "wg_100_-200_r90_m"},
      {"fractional angle truncates", {.angle = 45.7}, "wg_100_-200_r45"},
      {"negative angle", {.angle = -90}, "wg_100_-200_r-90"},
      {"negative fraction truncates toward zero", {.angle = -0.5}, "wg_100_-200_r0"},
      {"angle 0 written explicitly", {.force_strans = true}, "wg_100_-200"},
      {"huge angle saturates", {.angle = 1e12}, "wg_100_-200_r2147483647"},
      {"mirror only", {.mirror = true}, "wg_100_-200_m"},
      {"magnification does not name", {.magnification = 2.5}, "wg_100_-200"},
      {"attribute 0 names", {.name = "mzi_1", .properties = {{7, "x"}}}, "mzi_1"},
      {"first attribute 0 wins", {.properties = {{3, "no"}, {0, "yes"}, {0, "late"}}}, "yes"},
      {"other attributes do not name",
       {.angle = 180, .properties = {{1, "nope"}}},
       "wg_100_-200_r180"},
  };
  GdsWriter w;
  w.begin_cell("top");
  // Every case places the same cell at the same point, so only the options can explain differences
  // in the resulting names.
  for (const Case& c : cases) w.sref("wg", 100, -200, c.options);
  GdsData d = load_ok(w.finish());
  const GdsCellData* top = d.get_cell("top");
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->instances.size(), cases.size());
  // Instances keep the order of the SREF records, so index i matches case i.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const CellInstance& inst = top->instances[i];
    EXPECT_EQ(inst.name, cases[i].name);
    EXPECT_EQ(inst.cell_name, "wg");
    EXPECT_EQ(inst.x, 100);
    EXPECT_EQ(inst.y, -200);
    // Rotation keeps the raw angle, for example 45.7, even though the name uses the truncated
    // value.
    EXPECT_EQ(inst.rotation, cases[i].options.angle);
    EXPECT_EQ(inst.magnification, cases[i].options.magnification);
    EXPECT_EQ(inst.mirrored, cases[i].options.mirror);
  }
}

// The array has 2 columns and 3 rows. The column step is 200 / 2 = 100 in x and the row step is
// 300 / 3 = 100 in y. Expansion iterates rows inside columns, and each suffix <c.r> is appended to
// the name of the array origin. For example, column 1, row 2 lands at (100, 200) and is named
// pad_0_0<1.2>.
TEST(GdsLoad, ArrayExpandsColumnMajor) {
  GdsWriter w;
  w.begin_cell("top");
  w.aref("pad", 2, 3, {0, 0}, {200, 0}, {0, 300});
  GdsData d = load_ok(w.finish());
  const GdsCellData* top = d.get_cell("top");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(instance_names(*top),
            (std::vector<std::string>{"pad_0_0<0.0>", "pad_0_0<0.1>", "pad_0_0<0.2>",
                                      "pad_0_0<1.0>", "pad_0_0<1.1>", "pad_0_0<1.2>"}));
  // Positions are collected in expansion order, so they line up with the names checked above.
  std::vector<std::pair<int64_t, int64_t>> xy;
  for (const auto& i : top->instances) xy.emplace_back(i.x, i.y);
  EXPECT_EQ(xy, (std::vector<std::pair<int64_t, int64_t>>{
                    {0, 0}, {0, 100}, {0, 200}, {100, 0}, {100, 100}, {100, 200}}));
}

TEST(GdsLoad, ArrayStepsNamesAndTransformations) {
  GdsWriter w;
  w.begin_cell("top");
  // A skewed lattice whose column step does not divide evenly: it truncates
  // toward zero, (-291 - 10) / 2 = -150 and (27 - 20) / 2 = 3.
  w.aref("via", 2, 1, {10, 20}, {-291, 27}, {10, 25}, {.angle = 90, .mirror = true, .name = "arr"});
  // An array with zero columns expands to no instances, and neither does the next one, which has a
  // negative row count.
  w.aref("none", 0, 5, {0, 0}, {0, 0}, {0, 0});
  w.aref("negative", 3, -1, {0, 0}, {0, 0}, {0, 0});
  w.aref("unnamed", 1, 1, {-5, 7}, {0, 0}, {0, 0}, {.angle = -90});
  GdsData d = load_ok(w.finish());
  const GdsCellData* top = d.get_cell("top");
  ASSERT_NE(top, nullptr);
  // The total is 2 from "via", 0 from "none", 0 from "negative" and 1 from "unnamed".
  ASSERT_EQ(top->instances.size(), 3u);
  EXPECT_EQ(top->instances[0].name, "arr<0.0>");
  EXPECT_EQ(top->instances[1].name, "arr<1.0>");
  // Column 1 sits one column step from the origin: x = 10 + (-150) and y = 20 + 3.
  EXPECT_EQ(top->instances[1].x, 10 - 150);
  EXPECT_EQ(top->instances[1].y, 20 + 3);
  EXPECT_EQ(top->instances[1].rotation, 90.0);
  EXPECT_TRUE(top->instances[1].mirrored);
  // Without an attribute-0 name, the array origin with its rotation suffix forms the base name,
  // and the index suffix follows it.
  EXPECT_EQ(top->instances[2].name, "unnamed_-5_7_r-90<0.0>");
}

// Each TEXT keeps its layer, text type, position and string as a label in file order. A layer of
// -1 and an empty string are both accepted.
TEST(GdsLoad, TextsBecomeLabels) {
  GdsWriter w;
  w.begin_cell("top");
  w.text(66, 5, -10, 20, "pin_a", {.angle = 90});
  w.text(-1, 0, 0, 0, "");
  GdsData d = load_ok(w.finish());
  const GdsCellData* top = d.get_cell("top");
  ASSERT_EQ(top->labels.size(), 2u);
  EXPECT_EQ(top->labels[0].text, "pin_a");
  EXPECT_EQ(top->labels[0].x, -10);
  EXPECT_EQ(top->labels[0].y, 20);
  EXPECT_EQ(top->labels[0].layer, 66);
  EXPECT_EQ(top->labels[0].text_type, 5);
  EXPECT_EQ(top->labels[1].layer, -1);
  EXPECT_EQ(top->labels[1].text, "");
}

// The micrometre value is the metre value times 1e6. That product can round, so it is compared
// with DOUBLE_EQ, while dbu_meters must equal the decoded metres exactly.
TEST(GdsLoad, UnitsGiveTheDatabaseUnitInMicrometres) {
  for (double dbu_m : {1e-9, 5e-9, 1e-10, 2.5e-8}) {
    GdsWriter w(dbu_m);
    w.begin_cell("t");
    GdsData d = load_ok(w.finish());
    EXPECT_DOUBLE_EQ(d.dbu, dbu_m * 1e6) << dbu_m;
    EXPECT_EQ(d.library.dbu_meters(), dbu_m);
  }
}

// Metadata for a cell with no structure is still stored in the ports and pins maps, keyed by the
// cell name. The pin's port list {0, 1} holds indices into that cell's ports, here e1 and e2.
TEST(GdsLoad, MetadataForCellsWithoutStructure) {
  GdsWriter w;
  w.begin_cell("top").end_cell();
  w.context_info({CellMeta{.cell = "elsewhere",
                           .ports = {{.name = "e1"}, {.name = "e2"}},
                           .pins = {{.name = "p", .ports = {0, 1}}}}});
  GdsData d = load_ok(w.finish());
  EXPECT_EQ(d.get_cell("elsewhere"), nullptr);
  ASSERT_EQ(d.ports.count("elsewhere"), 1u);
  ASSERT_EQ(d.pins.count("elsewhere"), 1u);
  EXPECT_EQ(d.pins.at("elsewhere")[0].ports, (std::vector<uint64_t>{0, 1}));
}

TEST(GdsLoad, ContextPropertiesAreJoinedWhateverTheirAttributes) {
  // Entries of one cell split over properties with arbitrary attribute
  // numbers; a later reference to the same cell replaces the earlier lists,
  // and a reference with neither ports nor pins leaves them alone.
  GdsWriter w;
  // The context structure is written by hand under its reserved name, so its references can carry
  // arbitrary properties.
  w.begin_cell("$$$CONTEXT_INFO$$$");
  w.sref("wg", 0, 0,
         {.properties = {{0, cross_section_entry({"xs", 450})},
                         {12, port_entry(0, {.name = "stale"})}}});
  // This reference replaces the "stale" port. Its port names cross-section "xs" before the
  // cross-section entry appears, yet the loaded width is 450.
  w.sref("wg", 0, 0,
         {.properties = {{-3, port_entry(0, {.name = "o1", .cross_section = "xs"})},
                         {99, cross_section_entry({"xs", 450})},
                         {5, pin_entry(0, {.name = "p", .ports = {0, 0}})}}});
  // A property that is neither a port nor a pin entry leaves the lists from the previous reference
  // in place.
  w.sref("wg", 0, 0, {.properties = {{1, "META('moldkit:settings:length')=#l10"}}});
  w.end_cell();
  GdsData d = load_ok(w.finish());
  ASSERT_EQ(d.ports.count("wg"), 1u);
  ASSERT_EQ(d.ports.at("wg").size(), 1u);
  EXPECT_EQ(d.ports.at("wg")[0].name, "o1");
  EXPECT_EQ(d.ports.at("wg")[0].width, 450);
  EXPECT_EQ(d.pins.at("wg").size(), 1u);
  // The only structure is the context structure, so no cells result.
  EXPECT_TRUE(d.cells.empty());
}

TEST(GdsLoad, InstanceNamesStayValidInCopiesAndMovesOfTheData) {
  // Names are views into storage the data shares with its copies.
  GdsWriter w;
  w.begin_cell("top").sref("wg", 1, 2).sref("wg", 3, 4, {.name = "given"});
  w.aref("pad", 1, 2, {0, 0}, {10, 0}, {0, 20});
  // The data is held in an optional so the original can be destroyed after the copy and the move.
  // The names are checked only once it is gone.
  auto original = std::make_optional(load_ok(w.finish()));
  GdsData copy = *original;
  GdsData moved = std::move(*original);
  original.reset();
  // The array has one column and two rows, giving two indexed names after the two SREF names.
  const std::vector<std::string> expected = {"wg_1_2", "given", "pad_0_0<0.0>", "pad_0_0<0.1>"};
  for (const GdsData* d : {&copy, &moved}) {
    ASSERT_NE(d->get_cell("top"), nullptr);
    EXPECT_EQ(instance_names(*d->get_cell("top")), expected);
    EXPECT_EQ(d->get_cell("top")->instances[3].cell_name, "pad");
  }
}

TEST(GdsLoad, NamesThatAreNotUtf8AreRepairedAtLoad) {
  // Latin-1 names (legal in older files): every text a later stage or writer
  // sees is UTF-8, with U+FFFD for each ill-formed sequence, and names still
  // agree with each other (lookups, top cell, metadata, copies).
  const std::string cafe = "caf\xe9", repaired = "caf\xef\xbf\xbd";
  // The library name is built with a byte that is not valid UTF-8, so the library-name repair is
  // checked too.
  GdsWriter w(1e-9, 1e-6, "lib\xff");
  w.begin_cell(cafe).text(1, 0, 0, 0, "l\xe0").end_cell();
  w.begin_cell("top\xc3").sref(cafe, 0, 0).sref(cafe, 5, 0, {.name = "n\xe9"});
  w.aref(cafe, 1, 1, {0, 0}, {10, 0}, {0, 10}, {.name = "a\xf0\x9f"});
  w.end_cell();
  w.context_info({CellMeta{.cell = cafe, .ports = {{.name = "o1"}}}});
  const GdsData loaded = load_ok(w.finish());
  // Checking a copy rather than the loaded value shows that the repaired texts survive copying.
  const GdsData d = loaded;  // a copy reads the same repaired texts
  EXPECT_EQ(d.library.name(), "lib\xef\xbf\xbd");
  EXPECT_EQ(d.top_cell_name(), "top\xef\xbf\xbd");
  ASSERT_NE(d.get_cell(repaired), nullptr);
  EXPECT_EQ(d.get_cell(repaired)->labels.at(0).text, "l\xef\xbf\xbd");
  ASSERT_NE(d.get_cell_ports(repaired), nullptr);
  EXPECT_NE(d.library.find_structure(repaired), nullptr);
  const GdsCellData* top = d.get_cell("top\xef\xbf\xbd");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(instance_names(*top),
            (std::vector<std::string>{repaired + "_0_0", "n\xef\xbf\xbd",
                                      // a truncated 4-byte sequence is one U+FFFD
                                      "a\xef\xbf\xbd<0.0>"}));
  // References were written with the unrepaired name, and each one now names the repaired
  // structure. References and structures therefore still match after repair.
  for (const CellInstance& inst : top->instances) EXPECT_EQ(inst.cell_name, repaired);
  // The check covers every structure name in the library, not just the ones looked up above.
  for (const Structure& s : d.library.structures()) {
    EXPECT_TRUE(pl_netlist::is_valid_utf8(d.library.structure_name(s)));
  }
}
// Writes the stream to a temporary file and loads it from disk. The same path is then loaded again
// after removal to exercise the missing-file error, and a directory is loaded to get a read
// failure of the same kind.
TEST(GdsLoad, LoadFromFileAndMissingFile) {
  GdsWriter w;
  w.begin_cell("top").sref("wg", 1, 2);
  const std::string bytes = w.finish();
  const auto dir = std::filesystem::temp_directory_path();
  // The process id in the file name keeps concurrent test runs from sharing a file.
  const std::string path = (dir / ("tessik_gds_" + std::to_string(::getpid()) + ".gds")).string();
  ASSERT_TRUE(GdsWriter::write_file(path, bytes));
  auto d = GdsData::load(path);
  // The file is removed before the assertions, so a failing assertion does not leave it behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->get_cell("top")->instances.size(), 1u);

  auto missing = GdsData::load(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, TessikError::Kind::GdsError);
  EXPECT_NE(missing.error().message().find("GDS file error: cannot read"), std::string::npos);
  EXPECT_NE(missing.error().text.find(path), std::string::npos);

  auto dir_load = GdsData::load(dir.string());
  ASSERT_FALSE(dir_load.ok());
  EXPECT_EQ(dir_load.error().kind, TessikError::Kind::GdsError);
}

// For a file that is not a stream and for a cut-off stream, the full load and the metadata load
// both report the same message, which quotes the path.
TEST(GdsLoad, DefectsNameTheFile) {
  GdsWriter w;
  w.begin_cell("top").sref("wg", 1, 2);
  const std::string bytes = w.finish();
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = (dir / ("tessik_gds_defect_" + std::to_string(::getpid()))).string();
  struct Case {
    std::string path, bytes, message;
  } cases[] = {
      // A schematic given where the layout belongs is told apart from a
      // damaged layout.
      {stem + ".pic.yml", "chip:\n  instances: {}\n",
       "GDS file error: '" + stem +
           ".pic.yml' is not a GDS file: not a GDSII stream (no HEADER record) at byte 0"},
      {stem + ".gds", bytes.substr(0, 8),
       "GDS file error: '" + stem + ".gds': truncated record header (2 bytes left) at byte 6"},
  };
  // Each file is removed right after both loads, before any assertion can stop the loop.
  for (const Case& c : cases) {
    ASSERT_TRUE(GdsWriter::write_file(c.path, c.bytes));
    auto full = GdsData::load(c.path);
    auto metadata = GdsData::load_metadata(c.path);
    std::filesystem::remove(c.path);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), c.message);
    ASSERT_FALSE(metadata.ok());
    EXPECT_EQ(metadata.error().message(), c.message);
  }
}

// Checks the raw library view of element kinds, layers, points, properties, path parameters and
// transforms, as opposed to the cell view.
TEST(GdsLibrary, KeepsShapesPointsAndProperties) {
  GdsWriter w;
  w.begin_cell("shapes");
  // The properties are given with attribute 4 before attribute 0. The library keeps them in file
  // order, and the check below depends on that order.
  w.boundary(1, 2, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{4, "tag"}, {0, "other"}});
  // The first point uses the extreme 32-bit coordinates. The minimum is written as -2147483647 - 1
  // because 2147483648 does not fit in int.
  w.path(3, 0, 500, {{-2147483647 - 1, 2147483647}, {5, 5}}, 2);
  w.box(4, 1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  w.node(5, 7, {{3, 4}});
  w.text(6, 3, 8, 9, "hello");
  // A mirrored reference with magnification and no angle should read back with reflection set,
  // magnification 3 and angle 0.
  w.sref("shapes2", 1, 1, {.mirror = true, .magnification = 3});
  w.end_cell();
  // "shapes2" is opened but never closed, and the loaded library still lists it as an empty second
  // structure.
  w.begin_cell("shapes2");
  GdsData d = load_ok(w.finish());
  const GdsLibrary& lib = d.library;
  EXPECT_EQ(lib.name(), "LIB");
  EXPECT_DOUBLE_EQ(lib.user_unit(), 0.001);
  ASSERT_EQ(lib.structures().size(), 2u);
  const Structure& s = lib.structures()[0];
  EXPECT_EQ(lib.structure_name(s), "shapes");
  const auto elements = lib.elements(s);
  ASSERT_EQ(elements.size(), 6u);

  const Element& boundary = elements[0];
  EXPECT_EQ(boundary.kind, ElementKind::Boundary);
  EXPECT_EQ(boundary.layer, 1);
  EXPECT_EQ(boundary.data_type, 2);
  EXPECT_EQ(lib.points(boundary).to_vector(),
            (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
  std::vector<std::pair<int16_t, std::string>> props;
  for (Property p : lib.properties(boundary)) props.emplace_back(p.attribute, p.value);
  EXPECT_EQ(props, (std::vector<std::pair<int16_t, std::string>>{{4, "tag"}, {0, "other"}}));
  // The copy of the element still reaches the same points and properties through the library,
  // which the following checks confirm.
  const Element copy = boundary;  // views do not depend on where the element lives
  EXPECT_EQ(lib.properties(copy).size(), 2u);
  EXPECT_EQ(lib.properties(copy)[1].value, "other");
  EXPECT_EQ(lib.points(copy).size(), 4u);

  const Element& path = elements[1];
  EXPECT_EQ(path.kind, ElementKind::Path);
  EXPECT_EQ(lib.path_params(path).width, 500);
  EXPECT_EQ(lib.path_params(path).path_type, 2);
  EXPECT_EQ(lib.points(path)[0], (Point{-2147483647 - 1, 2147483647}));
  EXPECT_TRUE(lib.properties(path).empty());

  EXPECT_EQ(elements[2].kind, ElementKind::Box);
  EXPECT_EQ(elements[2].data_type, 1);
  EXPECT_EQ(lib.points(elements[2]).size(), 5u);
  EXPECT_EQ(elements[3].kind, ElementKind::Node);
  EXPECT_EQ(elements[3].data_type, 7);
  EXPECT_EQ(elements[4].kind, ElementKind::Text);
  EXPECT_EQ(lib.text_string(elements[4]), "hello");

  const Element& sref = elements[5];
  EXPECT_EQ(sref.kind, ElementKind::Sref);
  EXPECT_EQ(lib.ref_name(sref), "shapes2");
  const Transform t = lib.transform(sref);
  EXPECT_TRUE(t.reflection);
  EXPECT_EQ(t.magnification, 3.0);
  EXPECT_EQ(t.angle, 0.0);
  // Only the single SREF counts as an instance.
  EXPECT_EQ(lib.instance_count(), 1u);
  EXPECT_TRUE(lib.elements(lib.structures()[1]).empty());
}

TEST(GdsLibrary, AcceptsOtherRecordOrders) {
  using b::record;
  const std::string sref_body =
      record(kGdsSref, kGdsNoData) +
      // properties first, XY before SNAME, ANGLE and MAG without STRANS,
      // ANGLE before MAG
      record(kGdsPropAttr, kGdsInt16, b::int16s({0})) +
      record(kGdsPropValue, kGdsAscii, b::ascii("named")) +
      record(kGdsXy, kGdsInt32, b::points({{7, 8}})) + record(kGdsAngle, kGdsReal8, b::real8(270)) +
      record(kGdsMag, kGdsReal8, b::real8(2)) + record(kGdsSname, kGdsAscii, b::ascii("leaf")) +
      record(kGdsEndEl, kGdsNoData);
  const std::string aref_body =
      record(kGdsAref, kGdsNoData) +
      record(kGdsXy, kGdsInt32, b::points({{0, 0}, {20, 0}, {0, 0}})) +
      record(kGdsColRow, kGdsInt16, b::int16s({2, 1})) +
      record(kGdsStrans, kGdsBits, b::int16s({static_cast<int16_t>(0x8000)})) +
      record(kGdsSname, kGdsAscii, b::ascii("leaf")) + record(kGdsEndEl, kGdsNoData);
  // This reference has ANGLE and MAG with no STRANS. The rotation and magnification are still
  // taken, and mirrored stays false.
  GdsData d = load_ok(stream_with_top(sref_body + aref_body));
  const GdsCellData* top = d.get_cell("top");
  ASSERT_NE(top, nullptr);
  // The total is one SREF instance plus two from the 2-by-1 array.
  ASSERT_EQ(top->instances.size(), 3u);
  EXPECT_EQ(top->instances[0].name, "named");
  EXPECT_EQ(top->instances[0].cell_name, "leaf");
  EXPECT_EQ(top->instances[0].rotation, 270.0);
  EXPECT_EQ(top->instances[0].magnification, 2.0);
  EXPECT_FALSE(top->instances[0].mirrored);
  // The array's column step is 20 / 2 = 10, so column 1 sits at x = 10 and is named <1.0>.
  EXPECT_EQ(top->instances[2].name, "leaf_0_0_m<1.0>");
  EXPECT_EQ(top->instances[2].x, 10);
}

TEST(GdsLibrary, LargestPropertyValueAndTrailingBytesAfterEndlib) {
  // 65530 characters plus the 4-byte record header give 65534 bytes. That fits the 16-bit record
  // length and is even.
  const std::string big(65530, 'v');
  GdsWriter w;
  w.begin_cell("top").sref("wg", 0, 0, {.name = big});
  // The 2048 zero bytes after ENDLIB must be ignored, not treated as records.
  std::string bytes = w.finish() + std::string(2048, '\0');  // tape padding
  GdsData d = load_ok(std::move(bytes));
  ASSERT_EQ(d.get_cell("top")->instances.size(), 1u);
  EXPECT_EQ(d.get_cell("top")->instances[0].name, big);
}

TEST(GdsReal8, DecodesExactly) {
  struct Case {
    std::vector<unsigned char> bytes;
    double value;
  };
  const std::vector<Case> cases = {
      {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xC1, 0x10, 0, 0, 0, 0, 0, 0}, -1.0},
      {{0x42, 0x5A, 0, 0, 0, 0, 0, 0}, 90.0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {{0x40, 0x80, 0, 0, 0, 0, 0, 0}, 0.5},
      // The usual UNITS of a 1 nm grid in micrometre user units.
      {{0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0}, 0.001},
      {{0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x54}, 1e-9},
      // 56 one bits round up to the next power of two.
      {{0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 16.0},
      // A tie below the 53-bit precision rounds to even (down here).
      {{0x41, 0x80, 0, 0, 0, 0, 0, 0x04}, 8.0},
      // Unnormalised mantissas are valid.
      {{0x42, 0x01, 0, 0, 0, 0, 0, 0}, 1.0},
      // Extremes of the format.
      {{0x00, 0x10, 0, 0, 0, 0, 0, 0}, std::ldexp(1.0, -260)},
      {{0x7F, 0x80, 0, 0, 0, 0, 0, 0}, std::ldexp(1.0, 251)},
  };
  // EXPECT_EQ compares exactly with no tolerance, so decoding must produce the correctly rounded
  // double.
  for (const Case& c : cases) {
    EXPECT_EQ(decode_real8(c.bytes.data()), c.value) << c.value;
  }
}

// Encoding with b::real8 and then decoding must give back the same double, including the next
// double above 1.0 and values near the ends of the range the format can hold.
TEST(GdsReal8, WriterRoundTripsEveryDoubleInRange) {
  for (double v : {1e-9, 1e-3, 45.7, -90.0, 0.1, 1.0 / 3.0, 123456789.123, 1e-70, 1e70,
                   std::nextafter(1.0, 2.0), -std::nextafter(0.001, 0.0)}) {
    const std::string bytes = b::real8(v);
    EXPECT_EQ(decode_real8(reinterpret_cast<const unsigned char*>(bytes.data())), v) << v;
  }
}

// Each malformed stream is a GdsError naming the offending byte offset.
TEST(GdsMalformed, EveryDefectIsAGdsErrorWithItsOffset) {
  using b::record;
  // Offsets in the cases below are sums of these fragment sizes, so each one points to the start
  // of a specific record.
  const std::string lib = b::library_start();
  const std::string bgnstr =
      record(kGdsBgnStr, kGdsInt16, kDates) + record(kGdsStrName, kGdsAscii, b::ascii("top"));
  const std::string in_struct = lib + bgnstr;  // offset of the first element
  const std::string end = record(kGdsEndStr, kGdsNoData) + record(kGdsEndLib, kGdsNoData);
  const std::string sref =
      record(kGdsSref, kGdsNoData) + record(kGdsSname, kGdsAscii, b::ascii("c"));
  const std::string xy1 = record(kGdsXy, kGdsInt32, b::points({{0, 0}}));
  const std::string endel = record(kGdsEndEl, kGdsNoData);
  // The database unit is the second UNITS real and is set to zero. The error is reported at
  // hdr.size(), where the UNITS record starts.
  const std::string units_zero = record(kGdsHeader, kGdsInt16, b::int16s({600})) +
                                 record(kGdsUnits, kGdsReal8, b::real8(1) + b::real8(0));

  struct Case {
    const char* label;
    std::string bytes;
    size_t offset;
    const char* says;
  };
  const std::string hdr = record(kGdsHeader, kGdsInt16, b::int16s({600}));
  // Element-level defects such as a missing XY or SNAME are reported at the start of the element
  // (in_struct.size()). Stray or malformed records are reported at their own offset: +28 skips the
  // BGNSTR record, +4 skips a bare BOUNDARY record, and +6 skips a PROPATTR record. In the
  // too-many-properties case, each attribute and value pair takes 12 bytes, so 65535 * 12 + 6
  // lands on the value record of the 65536th pair. The absurd array would expand to 32767 * 32767
  // = 1,073,676,289 instances.
  const std::vector<Case> cases = {
      {"empty file", "", 0, "empty file"},
      {"too short", "\x00\x06", 0, "not a GDSII stream"},
      {"plain text", "hello, this is not a layout\n", 0, "not a GDSII stream"},
      {"header only", hdr, hdr.size(), "missing ENDLIB"},
      {"record length 2", lib + std::string("\x00\x02\x05\x02", 4), lib.size(), "below 4"},
      {"record length 0", lib + std::string(4, '\0'), lib.size(), "below 4"},
      {"odd length", lib + std::string("\x00\x07\x05\x02\x00\x00\x00", 7), lib.size(), "odd"},
      {"past the end", lib + std::string("\x00\x1c\x05\x02\x00\x00", 6), lib.size(),
       "truncated BGNSTR"},
      {"cut header", lib + std::string("\x00\x04", 2), lib.size(), "truncated record header"},
      {"unknown type", lib + record(0x70, kGdsNoData), lib.size(), "unknown record type 0x70"},
      {"ends inside structure", in_struct, in_struct.size(), "missing ENDSTR"},
      {"ENDLIB inside structure", in_struct + record(kGdsEndLib, kGdsNoData), in_struct.size(),
       "missing ENDSTR"},
      {"BGNSTR inside structure", in_struct + bgnstr, in_struct.size(), "missing ENDSTR"},
      {"BGNSTR without STRNAME", lib + record(kGdsBgnStr, kGdsInt16, kDates) + end, lib.size() + 28,
       "instead of STRNAME"},
      {"ENDSTR inside element", in_struct + sref + end, in_struct.size() + sref.size(),
       "missing ENDEL"},
      {"ends inside element", in_struct + sref, in_struct.size() + sref.size(), "missing ENDEL"},
      {"element without XY", in_struct + sref + endel + end, in_struct.size(), "without an XY"},
      {"SREF with no point", in_struct + sref + record(kGdsXy, kGdsInt32) + endel + end,
       in_struct.size(), "0 points in XY, needs 1"},
      {"AREF with two points",
       in_struct + record(kGdsAref, kGdsNoData) + record(kGdsSname, kGdsAscii, b::ascii("c")) +
           record(kGdsColRow, kGdsInt16, b::int16s({1, 1})) +
           record(kGdsXy, kGdsInt32, b::points({{0, 0}, {1, 1}})) + endel + end,
       in_struct.size(), "2 points in XY, needs 3"},
      {"TEXT with no point",
       in_struct + record(kGdsText, kGdsNoData) + record(kGdsXy, kGdsInt32) + endel + end,
       in_struct.size(), "needs 1"},
      {"XY not whole points",
       in_struct + sref + record(kGdsXy, kGdsInt32, b::int32s({1, 2, 3})) + endel + end,
       in_struct.size() + sref.size(), "not a whole number of points"},
      {"second XY", in_struct + sref + xy1 + xy1 + endel + end,
       in_struct.size() + sref.size() + xy1.size(), "second XY"},
      {"SREF without SNAME", in_struct + record(kGdsSref, kGdsNoData) + xy1 + endel + end,
       in_struct.size(), "without an SNAME"},
      {"AREF without COLROW",
       in_struct + record(kGdsAref, kGdsNoData) + record(kGdsSname, kGdsAscii, b::ascii("c")) +
           record(kGdsXy, kGdsInt32, b::points({{0, 0}, {1, 1}, {2, 2}})) + endel + end,
       in_struct.size(), "without a COLROW"},
      {"absurd array",
       in_struct + record(kGdsAref, kGdsNoData) + record(kGdsSname, kGdsAscii, b::ascii("c")) +
           record(kGdsColRow, kGdsInt16, b::int16s({32767, 32767})) +
           record(kGdsXy, kGdsInt32, b::points({{0, 0}, {1, 1}, {2, 2}})) + endel + end,
       in_struct.size(), "expands the layout to more than"},
      {"PROPVALUE alone",
       in_struct + sref + xy1 + record(kGdsPropValue, kGdsAscii, b::ascii("v")) + endel + end,
       in_struct.size() + sref.size() + xy1.size(), "PROPVALUE without a PROPATTR"},
      {"PROPATTR alone",
       in_struct + sref + xy1 + record(kGdsPropAttr, kGdsInt16, b::int16s({0})) + endel + end,
       in_struct.size() + sref.size() + xy1.size() + 6, "PROPATTR followed by ENDEL"},
      {"huge property value cut short",
       in_struct + sref + xy1 + record(kGdsPropAttr, kGdsInt16, b::int16s({0})) +
           std::string("\xff\xfe\x2c\x06", 4) + std::string(1000, 'x'),
       in_struct.size() + sref.size() + xy1.size() + 6, "truncated PROPVALUE"},
      {"too many properties",
       in_struct + sref + xy1 +
           [&] {
             // Builds 65536 identical attribute and value pairs, one more than the 65535 the
             // loader allows.
             std::string props;
             const std::string one = record(kGdsPropAttr, kGdsInt16, b::int16s({1})) +
                                     record(kGdsPropValue, kGdsAscii, b::ascii("v"));
             for (int i = 0; i < 65536; ++i) props += one;
             return props;
           }() +
           endel + end,
       in_struct.size() + sref.size() + xy1.size() + 65535 * 12 + 6, "more than 65535 properties"},
      {"LAYER without data",
       in_struct + record(kGdsBoundary, kGdsNoData) + record(kGdsLayer, kGdsInt16) + xy1 + endel +
           end,
       in_struct.size() + 4, "LAYER record too short"},
      {"zero database unit", units_zero + record(kGdsEndLib, kGdsNoData), hdr.size(),
       "not a positive number"},
      {"structure before UNITS", hdr + bgnstr + end, hdr.size(), "before the UNITS"},
      {"library without UNITS", hdr + record(kGdsEndLib, kGdsNoData), hdr.size(),
       "without a UNITS"},
      {"stray XY in structure", in_struct + xy1 + end, in_struct.size(), "unexpected XY"},
      {"stray ENDEL at library level", lib + endel, lib.size(), "unexpected ENDEL"},
  };
  // For every case the error must be a GdsError whose text contains both the expected phrase and
  // "at byte <offset>". rfind at position 0 checks that the message starts with the "GDS file
  // error: " prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = GdsData::load_bytes(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, TessikError::Kind::GdsError);
    const std::string& text = r.error().text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("at byte " + std::to_string(c.offset)), std::string::npos) << text;
    EXPECT_EQ(r.error().message().rfind("GDS file error: ", 0), 0u);
  }
}

// A realistic fixture with every element kind and metadata.
std::string rich_fixture() {
  // The fixture builds a stream with every element kind, a transformed reference, an array with
  // properties, and context metadata. Several tests use it as a known-good input to truncate or
  // corrupt.
  GdsWriter w;
  w.begin_cell("wg").rect(1, 0, 0, -250, 10000, 250).path(2, 0, 100, {{0, 0}, {5, 5}});
  w.text(10, 0, 0, 0, "o1").box(3, 0, {{0, 0}, {1, 1}}).node(4, 0, {{0, 0}}).end_cell();
  w.begin_cell("top");
  w.sref("wg", 0, 0, {.angle = 90, .mirror = true, .magnification = 2, .name = "w1"});
  w.aref("wg", 2, 2, {0, 0}, {100, 0}, {0, 100}, {.properties = {{3, "x"}}});
  w.end_cell();
  w.context_info({CellMeta{.cell = "wg",
                           .ports = {{.name = "o1", .cross_section = "xs"}, {.name = "o2"}},
                           .pins = {{.name = "p", .ports = {0, 1}}},
                           .cross_sections = {{"xs", 500}}}});
  return w.finish();
}

// Every proper prefix, including the empty one, must be rejected, and each error must give a byte
// offset. The full fixture must load first, so that the failures come from cutting the stream and
// not from the fixture itself.
TEST(GdsMalformed, EveryTruncationFails) {
  const std::string bytes = rich_fixture();
  ASSERT_TRUE(GdsData::load_bytes(bytes).ok());
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = GdsData::load_bytes(bytes.substr(0, n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_NE(r.error().text.find("at byte "), std::string::npos) << r.error().text;
  }
}

// The metadata load leaves cells empty but must agree with the full load on ports, pins, dbu and
// component_ports. The ASSERT_FALSE keeps the equality checks from passing trivially on empty
// maps.
TEST(GdsLoad, MetadataLoadMatchesTheFullLoadWithoutCells) {
  const std::string bytes = rich_fixture();
  GdsData full = load_ok(bytes);
  auto meta = GdsData::load_metadata_bytes(bytes);
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_TRUE(meta->cells.empty());
  EXPECT_EQ(meta->ports, full.ports);
  EXPECT_EQ(meta->pins, full.pins);
  EXPECT_EQ(meta->dbu, full.dbu);
  EXPECT_EQ(meta->component_ports(), full.component_ports());
  ASSERT_FALSE(meta->ports.empty());
  // Only the context structure keeps its elements.
  for (const Structure& s : meta->library.structures()) {
    // In the metadata load every structure is still listed, but only the context structure keeps
    // its elements. The others have none.
    const bool context = meta->library.structure_name(s) == GdsData::kContextInfoName;
    const Structure* same = full.library.find_structure(meta->library.structure_name(s));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(meta->library.elements(s).size(), context ? full.library.elements(*same).size() : 0u);
  }
}

// The metadata load checks the whole file: it fails wherever the full load
// fails, with the same message.
TEST(GdsMalformed, MetadataLoadFailsExactlyWhereTheFullLoadFails) {
  const std::string bytes = rich_fixture();
  // Both loads must agree on success. When they fail, they must give the identical error text.
  auto same_outcome = [](const std::string& input) {
    auto full = GdsData::load_bytes(input);
    auto meta = GdsData::load_metadata_bytes(input);
    ASSERT_EQ(full.ok(), meta.ok());
    if (!full.ok()) {
      EXPECT_EQ(full.error().text, meta.error().text);
    }
  };
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    same_outcome(bytes.substr(0, n));
  }
  // Flipping the top bit of each byte in turn produces one corrupted stream per byte.
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bad = bytes;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    same_outcome(bad);
  }
}

TEST(GdsMalformed, CorruptedBytesNeverCrash) {
  const std::string bytes = rich_fixture();
  // The fixture must be smaller than 32768 bytes, so any record length of 32768 or more runs past
  // the end.
  ASSERT_LT(bytes.size(), 32768u);
  std::vector<bool> header_start(bytes.size(), false);
  // Walks the valid fixture record by record, reading each big-endian 16-bit length to find where
  // the next header starts. The walk relies on every length in the fixture being nonzero.
  for (size_t pos = 0; pos + 4 <= bytes.size();) {
    header_start[pos] = true;
    pos +=
        (static_cast<unsigned char>(bytes[pos]) << 8) | static_cast<unsigned char>(bytes[pos + 1]);
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each byte is flipped three ways: the low bit, the high bit, or all bits.
    for (unsigned char x : {0x01, 0x80, 0xff}) {
      std::string bad = bytes;
      bad[i] = static_cast<char>(bad[i] ^ x);
      auto r = GdsData::load_bytes(std::move(bad));
      // Any failure must carry a byte offset, and a success is also acceptable. The point of the
      // loop is that no corruption crashes the loader.
      if (!r.ok()) {
        EXPECT_NE(r.error().text.find("at byte "), std::string::npos) << r.error().text;
      }
      // A record length of 32768 or more runs past the end of this file.
      if (header_start[i] && x != 0x01) {
        EXPECT_FALSE(r.ok()) << "length flip at " << i;
      }
    }
  }
}

}  // namespace
