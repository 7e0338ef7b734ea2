// Port, pin and cross-section metadata text, cell-name simplification and the
// two views built from the loaded metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/gds/gds_data.h"
#include "gds_writer.h"

namespace {

using namespace tessik_core::gds;
using tessik_core::gds::metadata::parse_pins_from_properties;
using tessik_core::gds::metadata::parse_ports_from_properties;
using namespace tessik_test;

// Property values, each followed by NUL, as the loader joins them.
std::string values(const std::vector<std::string>& entries) {
  // Appending `e + '\0'` ends each entry with one NUL byte. An empty list gives an empty string,
  // which the parsers read as no metadata.
  std::string text;
  for (const auto& e : entries) text += e + '\0';
  return text;
}

// Defaults match a port entry that gives only a name: position (0, 0), rotation 0, and no width,
// type or cross-section. The arguments fill RawPort in its declared field order, so they must keep
// that order.
RawPort port(std::string name, int64_t x = 0, int64_t y = 0, int32_t rotation = 0,
             std::optional<int64_t> width = {}, std::optional<std::string> type = {},
             std::optional<std::string> cross_section = {}) {
  return {std::move(name), x, y, rotation, width, std::move(type), std::move(cross_section)};
}

// Port indices are 64-bit so the expected pins can hold the largest index case below.
RawPin pin(std::string name, std::vector<uint64_t> ports, std::optional<std::string> type = {}) {
  return {std::move(name), std::move(ports), std::move(type)};
}

// Only the names, for checks where a parsed port's other fields don't matter.
std::vector<std::string> port_names(const std::vector<RawPort>& ports) {
  std::vector<std::string> out;
  for (const auto& p : ports) out.push_back(p.name);
  return out;
}

// Round trip through the writer's text. o1 sets no port_type yet reads back as optical, and takes
// width 500 from xs_w500. o2's explicit empty type reads back as no type. xs_unknown has no
// cross-section entry, so o2 gets no width.
TEST(PortMetadata, WriterEntriesParseBack) {
  const CellMeta cell{
      .cell = "mmi",
      .ports = {{.name = "o1", .x = 1000, .y = -500, .rotation = 90, .cross_section = "xs_w500"},
                {.name = "e1", .port_type = "electrical"},
                {.name = "o2",
                 .x = -150,
                 .y = 250,
                 .rotation = 180,
                 .port_type = "",
                 .cross_section = "xs_unknown"}},
      .cross_sections = {{"xs_w500", 500}}};
  const auto ports = parse_ports_from_properties(metadata_text(cell));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], port("o1", 1000, -500, 90, 500, "optical", "xs_w500"));
  EXPECT_EQ(ports[1], port("e1", 0, 0, 0, {}, "electrical"));
  EXPECT_EQ(ports[2], port("o2", -150, 250, 180, {}, {}, "xs_unknown"));
}

// Each case's values are joined with NULs into one text, so these cases also check that one
// entry's items never count for a neighbouring entry.
TEST(PortMetadata, TolerantReadingOfOddEntries) {
  struct Case {
    const char* label;
    std::vector<std::string> entries;
    std::vector<RawPort> expected;
  };
  // Each case appends a body to a header, and the closing brace ends that entry.
  const std::string h0 = "META('moldkit:ports:0')={";
  const std::string h1 = "META('moldkit:ports:1')={";
  // Across these cases, a number out of range becomes 0 and the port is kept. An entry without a
  // name is dropped. A cross-section gives its width whether it comes before or after the port.
  // When one cross-section has two entries, the later one counts.
  const std::vector<Case> cases = {
      {"mirrored trans gives zeros", {h0 + "'name'=>'a','trans'=>[trans:m90 10,20]}"}, {port("a")}},
      {"entry without name is skipped, order kept",
       {h0 + "'trans'=>[trans:r0 1,1]}", h1 + "'name'=>'b'}", h0 + "'name'=>'c'}"},
       {port("b"), port("c")}},
      {"text order, not header numbers",
       {h1 + "'name'=>'second'}", h0 + "'name'=>'first'}"},
       {port("second"), port("first")}},
      {"rotation beyond 32 bits becomes 0",
       {h0 + "'name'=>'a','trans'=>[trans:r4294967296 7,-8]}"},
       {port("a", 7, -8)}},
      {"coordinate beyond 64 bits becomes 0",
       {h0 + "'name'=>'a','trans'=>[trans:r90 99999999999999999999,-5]}"},
       {port("a", 0, -5, 90)}},
      {"items only count inside their own property value",
       {h0 + "'port_type'=>'optical'}", "'name'=>'stray'"},
       {}},
      {"cross-section after the port, width from it",
       {h0 + "'name'=>'a','cross_section'=>'xs_a'}",
        "META('moldkit:cross_section:xs_a')={'width'=>#l450}"},
       {port("a", 0, 0, 0, 450, {}, "xs_a")}},
      {"cross-section without width, overflowing width",
       {"META('moldkit:cross_section:xs_a')={'name'=>'xs_a'}",
        "META('moldkit:cross_section:xs_b')={'width'=>#l99999999999999999999}",
        h0 + "'name'=>'a','cross_section'=>'xs_a'}", h1 + "'name'=>'b','cross_section'=>'xs_b'}"},
       {port("a", 0, 0, 0, {}, {}, "xs_a"), port("b", 0, 0, 0, {}, {}, "xs_b")}},
      {"later cross-section entry wins",
       {"META('moldkit:cross_section:xs')={'width'=>#l1}",
        "META('moldkit:cross_section:xs')={'width'=>#l2}",
        h0 + "'name'=>'a','cross_section'=>'xs'}"},
       {port("a", 0, 0, 0, 2, {}, "xs")}},
      {"no metadata at all", {"META('moldkit:settings:length')=#l10", ""}, {}},
  };
  // SCOPED_TRACE tags any failure with the case label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_ports_from_properties(values(c.entries)), c.expected);
  }
  EXPECT_TRUE(parse_ports_from_properties("").empty());
  // Without a NUL the entry runs to the end of the text.
  EXPECT_EQ(port_names(parse_ports_from_properties(h0 + "'name'=>'tail'}")),
            std::vector<std::string>{"tail"});
}

// The first value has bad bytes and no entry shape; it is skipped after replacement rather than
// stopping the parse.
TEST(PortMetadata, InvalidUtf8IsReplacedBeforeMatching) {
  const std::string text =
      values({"\xff\xfe garbage \xc3", "META('moldkit:ports:0')={'name'=>'o\x80\xe2\x82'}",
              "META('moldkit:ports:1')={'name'=>'\xed\xa0\x80x','port_type'=>'caf\xc3\xa9'}"});
  const auto ports = parse_ports_from_properties(text);
  ASSERT_EQ(ports.size(), 2u);
  // A stray continuation byte and a cut three-byte sequence: one U+FFFD each.
  EXPECT_EQ(ports[0].name, "o\xef\xbf\xbd\xef\xbf\xbd");
  // An encoded surrogate is three invalid bytes; valid UTF-8 is kept.
  EXPECT_EQ(ports[1].name, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx");
  // A valid two-byte sequence passes through byte for byte.
  EXPECT_EQ(ports[1].port_type, "caf\xc3\xa9");
}

// The pin entries here are quoted whole, so each case parses as a single value.
TEST(PinMetadata, PinsInTextOrder) {
  struct Case {
    const char* label;
    std::string entry;
    std::vector<RawPin> expected;
  };
  // The header's index 3 has no effect on the results; pins come out in text order, as the check
  // of b before a below shows.
  const std::string h = "META('moldkit:pins:3')={";
  // An index of 2^64 is dropped from the list without losing the pin, while 2^64 - 1 is kept. A
  // pin without a name is dropped. A pin without a ports item keeps an empty list.
  const std::vector<Case> cases = {
      {"full pin",
       pin_entry(0, {.name = "e1", .ports = {0, 2}, .pin_type = "DC"}),
       {pin("e1", {0, 2}, "DC")}},
      {"no ports item", h + "'name'=>'e2'}", {pin("e2", {})}},
      {"no name", h + "'ports'=>(#l0,#l1)}", {}},
      {"index beyond 64 bits dropped",
       h + "'name'=>'e3','ports'=>(#l1,#l18446744073709551616,#l2)}",
       {pin("e3", {1, 2})}},
      {"largest index kept",
       h + "'name'=>'e4','ports'=>(#l18446744073709551615)}",
       {pin("e4", {18446744073709551615ull})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_pins_from_properties(values({c.entry})), c.expected);
  }
  // A port entry sits between the two pin entries, and the pin parser passes over it.
  const auto pins = parse_pins_from_properties(
      values({h + "'name'=>'b'}", port_entry(0, {.name = "o1"}), h + "'name'=>'a'}"}));
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].name, "b");
  EXPECT_EQ(pins[1].name, "a");
  // Pin entries are not ports and port entries are not pins.
  EXPECT_TRUE(parse_ports_from_properties(values({h + "'name'=>'b'}"})).empty());
}

// Eight threads parse the same text at once. Each thread writes only its own element of counts, so
// no lock is needed.
TEST(MetadataPatterns, SharedAcrossThreads) {
  // Two ports and one pin, so each thread should count 3.
  const std::string text = metadata_text(
      {.cell = "c", .ports = {{.name = "o1"}, {.name = "o2"}}, .pins = {{.name = "p"}}});
  std::vector<std::thread> threads;
  std::vector<size_t> counts(8);
  for (size_t i = 0; i < counts.size(); ++i) {
    // i is captured by value and the rest by reference. counts is sized before any thread starts
    // and is never resized, so its elements stay in place.
    threads.emplace_back([&, i] {
      counts[i] =
          parse_ports_from_properties(text).size() + parse_pins_from_properties(text).size();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, std::vector<size_t>(8, 3));
}

// In every case below, the name ends at the first underscore followed by an uppercase letter or by
// "parlet". For example, "x__Y" cuts at the second underscore and leaves "x_", and "bend_2x" stays
// whole because a digit follows.
TEST(SimplifyCellName, Examples) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"straight_L10_N2", "straight"},
      {"mmi1x2", "mmi1x2"},
      {"ring_single_G0p2", "ring_single"},
      {"bend_2x", "bend_2x"},
      {"mzi_parlet~x_Y", "mzi"},
      {"_Abc", ""},
      {"_parlet", ""},
      {"wg_", "wg_"},
      {"a_parletB_C", "a"},
      {"", ""},
      {"x__Y", "x_"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(simplify_cell_name(name), expected) << name;
  }
}

// The top cell is empty, so only the metadata matters. A failed load is reported, and an empty
// GdsData is returned in its place.
GdsData load_with_meta(const std::vector<CellMeta>& cells) {
  GdsWriter w;
  w.begin_cell("top").end_cell();
  w.context_info(cells);
  auto r = GdsData::load_bytes(w.finish());
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : GdsData{};
}

TEST(ComponentPorts, OneEntryPerComponentInPortOrder) {
  const GdsData d = load_with_meta({
      {.cell = "wg_L20", .ports = {{.name = "x2"}, {.name = "x1"}}},
      {.cell = "wg_L10", .ports = {{.name = "o2"}, {.name = "o1"}}},
      {.cell = "mmi1x2", .ports = {{.name = "o1"}, {.name = "o2"}, {.name = "o3"}}},
      {.cell = "pinned_only", .pins = {{.name = "p", .ports = {0, 1}}}},
  });
  // pinned_only has pins but no ports and gets no entry, which leaves two components. wg_L10 and
  // wg_L20 both simplify to wg.
  const ComponentPorts table = d.component_ports();
  ASSERT_EQ(table.size(), 2u);
  // Among cells of one component the smallest cell name supplies the entry.
  EXPECT_EQ(table.at("wg"), (std::vector<std::string>{"o2", "o1"}));
  EXPECT_EQ(table.at("mmi1x2"), (std::vector<std::string>{"o1", "o2", "o3"}));
}

// one_missing names index 2, which pad_S100 lacks, and single names one port; neither forms a
// group. reversed keeps its own order. heater's {2, 0, 2} keeps the repeated x. no_ports has no
// ports for its indices, so it forms no group.
TEST(PinEquivalentPorts, GroupsOfAtLeastTwoKnownPorts) {
  const GdsData d = load_with_meta({
      {.cell = "pad_S100",
       .ports = {{.name = "e1"}, {.name = "e2"}},
       .pins = {{.name = "both", .ports = {0, 1}},
                {.name = "one_missing", .ports = {0, 2}},
                {.name = "single", .ports = {1}},
                {.name = "reversed", .ports = {1, 0}}}},
      {.cell = "heater",
       .ports = {{.name = "l"}, {.name = "r"}, {.name = "x"}},
       .pins = {{.name = "dc", .ports = {2, 0, 2}}}},
      {.cell = "no_ports", .pins = {{.name = "p", .ports = {0, 1}}}},
  });
  // Cells in name order, pins in metadata order, ports in pin order.
  EXPECT_EQ(d.pin_equivalent_ports(),
            (EquivalentPortGroups{
                {"heater", {"x", "l", "x"}}, {"pad", {"e1", "e2"}}, {"pad", {"e2", "e1"}}}));
}

// The notation of the current layout library: port entries one property
// each, in descending index order, with an 'info' item; all-angle ports in
// micrometres; quoted pin indices; cross-sections listed once for the
// layout, with "#N" widths.
std::string current_port(int index, const std::string& body) {
  // current_port adds the closing brace, so the bodies passed in do not end with one.
  return "META('moldkit:ports:" + std::to_string(index) + "')={" + body + "}";
}

TEST(CurrentNotation, PortsInIndexOrderWithAllAngleTransforms) {
  // With dbu_um 0.001, one micrometre is 1000 units. o2's 31.057 becomes 31057, and o1's -0.0004,
  // 1e-3 becomes -0.4, 1, which rounds to 0, 1.
  const tessik_core::gds::metadata::LayoutContext layout{.widths = {{"78687732_500", 500}},
                                                         .dbu_um = 0.001};
  // The info item holds its own name and cross_section. The expected ports show that neither
  // replaces the port's own items.
  const std::string info = "'info'=>{'cross_section'=>'strip','name'=>'not_a_port'},";
  // o1 has rotation -90, which becomes 270. Its width, 450, comes from the local entry that
  // follows it in the text. o2 and o3 take 500 from the layout's widths, and o3's integer trans is
  // used as is.
  const auto ports = parse_ports_from_properties(
      values({current_port(2, "'cross_section'=>'78687732_500'," + info +
                                  "'name'=>'o3','port_type'=>'optical','trans'=>[trans:r0 "
                                  "2000,-625]}"),
              current_port(1, "'cross_section'=>'78687732_500'," + info +
                                  "'name'=>'o2','port_type'=>'optical','dcplx_trans'=>"
                                  "[dcplxtrans:r30 *1 31.057,17.209]"),
              current_port(0, "'cross_section'=>'local'," + info +
                                  "'name'=>'o1','port_type'=>'optical','dcplx_trans'=>"
                                  "[dcplxtrans:r-90 *2.5 -0.0004,1e-3]"),
              "META('moldkit:cross_section:local')={'layer_enclosure'=>'1','width'=>#450}"}),
      layout);
  // Index order; 'info' keys are not the port's own; micrometres to database
  // units (to the nearest unit); magnification ignored; rotation in [0, 360).
  EXPECT_EQ(ports, (std::vector<RawPort>{
                       port("o1", 0, 1, 270, 450, "optical", "local"),
                       port("o2", 31057, 17209, 30, 500, "optical", "78687732_500"),
                       port("o3", 2000, -625, 0, 500, "optical", "78687732_500"),
                   }));
  // A cell's own cross-section entry wins over the layout's of that name.
  const tessik_core::gds::metadata::LayoutContext other{.widths = {{"local", 1}}};
  // The layout gives local a width of 1, but the cell's own entry of 450 is the one used.
  EXPECT_EQ(parse_ports_from_properties(
                values({current_port(0, "'cross_section'=>'local','info'=>{},'name'=>'a'"),
                        "META('moldkit:cross_section:local')={'width'=>#450}"}),
                other)[0]
                .width,
            450);
  // Odd all-angle texts: a mirrored one, and numbers that do not parse.
  EXPECT_EQ(parse_ports_from_properties(values(
                {current_port(0, "'info'=>{},'name'=>'m','dcplx_trans'=>[dcplxtrans:m30 *1 1,2]"),
                 current_port(1,
                              "'info'=>{},'name'=>'n','dcplx_trans'=>[dcplxtrans:r1e999 *1 "
                              "1e300,.5]")})),
            (std::vector<RawPort>{port("m"), port("n", 0, 500, 0)}));
}

// The index in each header, not the entry's place in the text, decides which port a pin index
// names.
TEST(CurrentNotation, QuotedPinIndicesNameTheIndexOrderedPorts) {
  // A heater whose entries come last port first: its electrical pin counts
  // from port 0.
  std::vector<std::string> entries;
  // names[i] is the port at index i.
  const char* names[] = {"o1", "o2", "e1", "e2"};
  // The loop counts down, so the text lists index 3 first. Port i sits at x = i.
  for (int i = 3; i >= 0; --i) {
    entries.push_back(current_port(i, "'info'=>{},'name'=>'" + std::string(names[i]) +
                                          "','trans'=>[trans:r0 " + std::to_string(i) + ",0]"));
  }
  entries.push_back(
      "META('moldkit:pins:0')={'info'=>{},'name'=>'e','pin_type'=>'DC','ports'=>('2','3')}");
  // Both #l and quoted indices are read. The quoted x is not a number and is skipped, which leaves
  // 0, 1, 2.
  entries.push_back("META('moldkit:pins:1')={'name'=>'mixed','ports'=>(#l0,'1','x',#l2)}");
  EXPECT_EQ(parse_pins_from_properties(values(entries)),
            (std::vector<RawPin>{pin("e", {2, 3}, "DC"), pin("mixed", {0, 1, 2})}));

  // raw_entries go into the cell's metadata exactly as written.
  const GdsData d = load_with_meta({{.cell = "heater_W2", .raw_entries = entries}});
  EXPECT_EQ(d.component_ports().at("heater"), (std::vector<std::string>{"o1", "o2", "e1", "e2"}));
  // Pin e gives e1, e2 and pin mixed gives o1, o2, e1, in the order the pins appear in the
  // metadata.
  EXPECT_EQ(d.pin_equivalent_ports(),
            (EquivalentPortGroups{{"heater", {"e1", "e2"}}, {"heater", {"o1", "o2", "e1"}}}));
}

// The cross-section entry passed to context_info apart from the cells is layout-wide. Both the
// current-notation port in mmi and the older-style port in old take their width from it.
TEST(CurrentNotation, LayoutWideCrossSectionsGiveWidths) {
  GdsWriter w;
  w.begin_cell("top").end_cell();
  w.context_info(
      {{.cell = "mmi",
        .raw_entries = {current_port(0,
                                     "'cross_section'=>'xs_a','info'=>{},"
                                     "'name'=>'o1'")}},
       {.cell = "old", .ports = {{.name = "o1", .cross_section = "xs_a"}}}},
      {"META('moldkit:settings:version')={'moldkit'=>'1.0'}",
       "META('moldkit:cross_section:xs_a')={'layer_enclosure'=>'78687732','width'=>#500}"});
  auto d = GdsData::load_bytes(w.finish());
  ASSERT_TRUE(d.ok()) << d.error().message();
  // mmi's entry carries no width of its own, so 500 can only come from the layout-wide xs_a.
  EXPECT_EQ(d->get_cell_ports("mmi")->at(0).width, 500);
  // old's port uses the same layout-wide xs_a entry, so it also gets 500.
  EXPECT_EQ(d->get_cell_ports("old")->at(0).width, 500);
}

}  // namespace
