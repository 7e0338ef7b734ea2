// LVS results as a located report database: categories, messages, comments
// and shapes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/lvs/report_rdb.h"

namespace {

using pl_netlist::InstancePort;
using tessik_core::lvs::InstanceError;
using tessik_core::lvs::LvsResult;
using tessik_core::lvs::NetError;
using tessik_core::lvs::OpenError;
using tessik_core::lvs::PortError;
using tessik_core::lvs::ShortError;
using tessik_core::netlist::types::Port;
using tessik_netlist::InstancePorts;
using PortTable = tessik_core::netlist::types::PortPositions;
using Placements = std::unordered_map<std::string, std::pair<double, double>>;

// Width stays unset unless given; an unset width is what gives an open port its 1 by 1 box in the
// golden text.
Port at(double x, double y, std::optional<double> width = std::nullopt) {
  Port p;
  p.x = x;
  p.y = y;
  p.width = width;
  return p;
}

// Every error kind, with the shapes' special cases: an instance whose ports
// share one x, a net of three references, a port and an open port that the
// table lacks, an open error without ports (no item), ports with widths.
LvsResult every_kind() {
  // Items expected with positions: 3 instance, 3 net, 3 port, 3 open (the portless one yields
  // none) and 2 short, 14 in all.
  LvsResult r;
  // u9 has no ports in the table and is located by its placement alone; s1 and m1 are boxed from
  // their ports.
  r.instance_errors = {{InstanceError::MissingInLayout{"u9", "wg"}},
                       {InstanceError::MissingInSchematic{"s1", "straight"}},
                       {InstanceError::ComponentMismatch{"m1", "mmi", "mmi2x2"}}};
  // Two single ports, then a two-port reference with one port, then three single-port references;
  // only the last two nets receive a cross-pair comment.
  r.net_errors = {
      {NetError::Kind::MissingInLayout, {InstancePort{"a", "o1"}, InstancePort{"b", "o2"}}},
      {NetError::Kind::MissingInSchematic,
       {InstancePorts{"m1", {"o2", "o3"}}, InstancePort{"u1", "o1"}}},
      {NetError::Kind::MissingInLayout,
       {InstancePort{"a", "o1"}, InstancePort{"b", "o1"}, InstancePort{"c", "o1"}}}};
  // u2,o1 is not in the table, so that item keeps only its text; the mismatch is marked at its
  // layout port a,o1 at (-10, 0), not at u1,o2.
  r.port_errors = {{PortError::MissingInLayout{"o1", {"u1", "o1"}}},
                   {PortError::MissingInSchematic{"o2", {"u2", "o1"}}},
                   {PortError::Mismatch{"o3", {"u1", "o2"}, {"a", "o1"}}}};
  // The first two errors name one instance each and print as "Open port ... is", the last names
  // two and prints "Open ports ... are"; b,o3 is missing from the table, so that item gets a
  // single box.
  r.open_errors = {OpenError{{{"u1", "o2"}}}, OpenError{{{"m1", "o2"}, {"m1", "o3"}}}, OpenError{},
                   OpenError{{{"a", "o3"}, {"b", "o3"}}}};
  // Shorts need no table: their polygons are copied as they are, the location count equals the
  // polygon count, and the empty second polygon of A-C is written as "polygon: ()".
  r.short_errors = {{"A", "B", {{{0, 0}, {1.5, 0}, {1.5, 0.25}}}, {}, {}, {}},
                    {"A", "C", {{{0, 0}, {1, 0}, {1, 1}}, {}}, {}, {}, {"T", "U"}}};
  r.ok = false;
  return r;
}

// s1's two ports share x 0, m1's lie at (1,1), (3,4) and (3,2), and zz is named by no error, so it
// must add nothing to the output.
const PortTable kPorts = {
    {{"s1", "o1"}, at(0, 5)},    {{"s1", "o2"}, at(0, 7)},        {{"m1", "o1"}, at(1, 1)},
    {{"m1", "o2"}, at(3, 4)},    {{"m1", "o3"}, at(3, 2, 0.5)},   {{"a", "o1"}, at(-10, 0)},
    {{"b", "o2"}, at(10, 0)},    {{"b", "o1"}, at(10, 6)},        {{"c", "o1"}, at(0, 9)},
    {{"u1", "o1"}, at(0, 0)},    {{"u1", "o2"}, at(20, 0, 0.45)}, {{"a", "o3"}, at(-12, 0)},
    {{"zz", "o1"}, at(500, 500)}};
// u9 at (10, 20) gives the box 9.5..10.5 by 19.5..20.5, half a unit around the placement.
const Placements kPlacements = {{"u9", {10, 20}}, {"zz", {-3, -3}}};

// Well-formed for the XML the writer produces: one root element, every
// element closed in order, no stray "&" in text.
::testing::AssertionResult well_formed(std::string_view doc) {
  // Open tags are kept on a stack: a closing tag must match the top, and an opening tag on an
  // empty stack counts as another root; tag text is compared whole, which fits the writer's tags
  // since they carry no attributes.
  std::vector<std::string_view> open;
  size_t roots = 0;
  size_t pos = 0;
  // Skips the declaration so its "<?" is not read as a tag.
  if (doc.starts_with("<?xml")) pos = doc.find("?>") + 2;
  while (pos < doc.size()) {
    const size_t lt = doc.find('<', pos);
    // With no '<' left, npos is passed as the length, taking the rest of the document as text.
    const std::string_view text = doc.substr(pos, lt == std::string_view::npos ? lt : lt - pos);
    // In text every & must begin one of the five predefined entities: "a &lt; b" passes, "a & b"
    // fails.
    for (size_t amp = text.find('&'); amp != std::string_view::npos;
         amp = text.find('&', amp + 1)) {
      const auto rest = text.substr(amp);
      if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
          !rest.starts_with("&quot;") && !rest.starts_with("&apos;")) {
        return ::testing::AssertionFailure() << "stray & at " << pos + amp;
      }
    }
    if (text.find('>') != std::string_view::npos) {
      return ::testing::AssertionFailure() << "stray > near " << pos;
    }
    if (lt == std::string_view::npos) break;
    const size_t gt = doc.find('>', lt);
    if (gt == std::string_view::npos) return ::testing::AssertionFailure() << "unclosed tag";
    std::string_view tag = doc.substr(lt + 1, gt - lt - 1);
    if (tag.starts_with('/')) {
      if (open.empty() || open.back() != tag.substr(1)) {
        return ::testing::AssertionFailure() << "mismatched </" << tag.substr(1) << ">";
      }
      open.pop_back();
    } else {
      // The short-circuit means roots grows only for tags opened at depth zero, so
      // <report-database> counts 1 and none of its children do.
      if (open.empty() && ++roots > 1) return ::testing::AssertionFailure() << "second root";
      open.push_back(tag);
    }
    pos = gt + 1;
  }
  if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> not closed";
  if (roots != 1) return ::testing::AssertionFailure() << "no root element";
  return ::testing::AssertionSuccess();
}

TEST(LvsReportRdb, GoldenWithPositions) {
  const std::string doc =
      every_kind().to_rdb_with_positions("chip", &kPorts, &kPlacements).to_lyrdb();
  EXPECT_TRUE(well_formed(doc));
  // s1's ports at (0,5) and (0,7) share x, so its box widens to -1..1 in x; m1's box bounds
  // (1,1)..(3,4). Two references are joined directly, a multi-port reference first through its
  // centre (3,3), three references each to their centroid (0,5). Open boxes are 1 high and, with a
  // width, that wide: u1,o2 at x 20 with 0.45 gives 19.775..20.225. Port markers are squares of
  // half-side 0.001.
  EXPECT_EQ(doc, R"(<?xml version="1.0" encoding="utf-8"?>
<report-database>
 <description>LVS Results</description>
 <original-file></original-file>
 <generator>tessik</generator>
 <top-cell>chip</top-cell>
 <tags>
 </tags>
 <categories>
  <category>
   <name>LVS</name>
   <description>LVS Errors</description>
   <categories>
    <category>
     <name>instance</name>
     <description>Instance mismatches</description>
     <categories>
      <category>
       <name>missing_in_layout</name>
       <description>Missing in layout</description>
      </category>
      <category>
       <name>missing_in_schematic</name>
       <description>Missing in schematic</description>
      </category>
      <category>
       <name>component_mismatch</name>
       <description>Component mismatch</description>
      </category>
     </categories>
    </category>
    <category>
     <name>net</name>
     <description>Net mismatches</description>
     <categories>
      <category>
       <name>missing_in_layout</name>
       <description>Missing in layout</description>
      </category>
      <category>
       <name>missing_in_schematic</name>
       <description>Missing in schematic</description>
      </category>
     </categories>
    </category>
    <category>
     <name>port</name>
     <description>Port mismatches</description>
     <categories>
      <category>
       <name>missing_in_layout</name>
       <description>Missing in layout</description>
      </category>
      <category>
       <name>missing_in_schematic</name>
       <description>Missing in schematic</description>
      </category>
      <category>
       <name>mismatch</name>
       <description>Port mismatch</description>
      </category>
     </categories>
    </category>
    <category>
     <name>open</name>
     <description>Open (dangling) ports</description>
    </category>
    <category>
     <name>short</name>
     <description>Geometric shorts (unexpected overlaps)</description>
    </category>
   </categories>
  </category>
 </categories>
 <cells>
  <cell><name>chip</name></cell>
 </cells>
 <items>
  <item>
   <category>LVS.instance.missing_in_layout</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Instance \&apos;u9\&apos; (wg) in schematic but not in layout&apos;</value>
    <value>box: (9.5,19.5;10.5,20.5)</value>
   </values>
  </item>
  <item>
   <category>LVS.instance.missing_in_schematic</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Instance \&apos;s1\&apos; (straight) in layout but not in schematic&apos;</value>
    <value>box: (-1,5;1,7)</value>
   </values>
  </item>
  <item>
   <category>LVS.instance.component_mismatch</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Instance \&apos;m1\&apos;: schematic has \&apos;mmi\&apos;, layout has \&apos;mmi2x2\&apos;&apos;</value>
    <value>box: (1,1;3,4)</value>
   </values>
  </item>
  <item>
   <category>LVS.net.missing_in_layout</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Net a,o1 &lt;-&gt; b,o2 in schematic but not in layout&apos;</value>
    <value>edge: (-10,0;10,0)</value>
   </values>
  </item>
  <item>
   <category>LVS.net.missing_in_schematic</category>
   <cell>chip</cell>
   <comment>Cross-pairs (2):
  m1,o2 &lt;-&gt; u1,o1
  m1,o3 &lt;-&gt; u1,o1</comment>
   <values>
    <value>text: &apos;Net m1,{o2,o3} &lt;-&gt; u1,o1 in layout but not in schematic&apos;</value>
    <value>edge: (3,4;3,3)</value>
    <value>edge: (3,2;3,3)</value>
    <value>edge: (3,3;0,0)</value>
   </values>
  </item>
  <item>
   <category>LVS.net.missing_in_layout</category>
   <cell>chip</cell>
   <comment>Cross-pairs (3):
  a,o1 &lt;-&gt; b,o1
  a,o1 &lt;-&gt; c,o1
  b,o1 &lt;-&gt; c,o1</comment>
   <values>
    <value>text: &apos;Net {a,o1; b,o1; c,o1} in schematic but not in layout&apos;</value>
    <value>edge: (-10,0;0,5)</value>
    <value>edge: (10,6;0,5)</value>
    <value>edge: (0,9;0,5)</value>
   </values>
  </item>
  <item>
   <category>LVS.port.missing_in_layout</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Port \&apos;o1\&apos; (u1,o1) in schematic but not in layout&apos;</value>
    <value>polygon: (-0.001,-0.001;-0.001,0.001;0.001,0.001;0.001,-0.001)</value>
   </values>
  </item>
  <item>
   <category>LVS.port.missing_in_schematic</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Port \&apos;o2\&apos; (u2,o1) in layout but not in schematic&apos;</value>
   </values>
  </item>
  <item>
   <category>LVS.port.mismatch</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Port \&apos;o3\&apos;: schematic has u1,o2, layout has a,o1&apos;</value>
    <value>polygon: (-10.001,-0.001;-10.001,0.001;-9.999,0.001;-9.999,-0.001)</value>
   </values>
  </item>
  <item>
   <category>LVS.open</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Open port: u1,o2 is not connected&apos;</value>
    <value>box: (19.775,-0.5;20.225,0.5)</value>
   </values>
  </item>
  <item>
   <category>LVS.open</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Open port: m1,{o2,o3} is not connected&apos;</value>
    <value>box: (2.5,3.5;3.5,4.5)</value>
    <value>box: (2.75,1.5;3.25,2.5)</value>
   </values>
  </item>
  <item>
   <category>LVS.open</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Open ports: a,o3, b,o3 are not connected&apos;</value>
    <value>box: (-12.5,-0.5;-11.5,0.5)</value>
   </values>
  </item>
  <item>
   <category>LVS.short</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Geometric short between \&apos;A\&apos; and \&apos;B\&apos; (1 location)&apos;</value>
    <value>polygon: (0,0;1.5,0;1.5,0.25)</value>
   </values>
  </item>
  <item>
   <category>LVS.short</category>
   <cell>chip</cell>
   <values>
    <value>text: &apos;Geometric short between \&apos;A\&apos; and \&apos;C\&apos; through \&apos;T\&apos;, \&apos;U\&apos; (2 locations)&apos;</value>
    <value>polygon: (0,0;1,0;1,1)</value>
    <value>polygon: ()</value>
   </values>
  </item>
 </items>
</report-database>
)");
}

// With neither a table nor placements no error can be located, so every item holds its text only.
TEST(LvsReportRdb, WithoutPositionsItemsHoldOnlyTheirText) {
  LvsResult r = every_kind();
  r.short_errors.clear();  // a short's polygons are its own, not positions
  const auto db = r.to_rdb_with_positions("top", nullptr, nullptr);
  EXPECT_EQ(db.top_cell, "top");
  ASSERT_EQ(db.items.size(), 12u);  // the open error without ports has none
  for (const auto& item : db.items) {
    EXPECT_EQ(item.cell, "top");
    ASSERT_EQ(item.values.size(), 1u) << item.category;
    EXPECT_TRUE(std::holds_alternative<tessik_rdb::TextValue>(item.values[0]));
  }
  // The comment does not depend on positions.
  EXPECT_TRUE(db.items[4].comment.has_value());
  EXPECT_TRUE(well_formed(db.to_lyrdb()));
}

// The category tree and the top cell are written even without items: one LVS root with its five
// kinds beneath.
TEST(LvsReportRdb, EmptyResultHasTreeAndCellOnly) {
  const auto db = LvsResult{}.to_rdb_with_positions("chip", &kPorts, &kPlacements);
  EXPECT_EQ(db.description, "LVS Results");
  ASSERT_EQ(db.categories.size(), 1u);
  EXPECT_EQ(db.categories[0].subcategories.size(), 5u);
  ASSERT_EQ(db.cells.size(), 1u);
  EXPECT_EQ(db.cells[0].name, "chip");
  EXPECT_TRUE(db.items.empty());
}

TEST(LvsReportRdb, CrossPairCommentListsEveryPair) {
  // Two references expanding to 2 and 3 ports: six pairs, outer loop first.
  LvsResult r;
  // No pair joins a,o1 with a,o2: pairs are taken across references only, hence 2 × 3 = 6.
  r.net_errors = {{NetError::Kind::MissingInSchematic,
                   {InstancePorts{"a", {"o1", "o2"}}, InstancePorts{"b", {"o1", "o2", "o3"}}}}};
  const auto db = r.to_rdb_with_positions("c", nullptr, nullptr);
  ASSERT_EQ(db.items.size(), 1u);
  EXPECT_EQ(db.items[0].comment,
            "Cross-pairs (6):\n  a,o1 <-> b,o1\n  a,o1 <-> b,o2\n  a,o1 <-> b,o3\n"
            "  a,o2 <-> b,o1\n  a,o2 <-> b,o2\n  a,o2 <-> b,o3");
  EXPECT_EQ(std::get<tessik_rdb::TextValue>(db.items[0].values[0]).text,
            "Net a,{o1,o2} <-> b,{o1,o2,o3} in layout but not in schematic");
}

TEST(LvsReportRdb, NetGeometryByPlacedCentres) {
  // Per reference the placed ports only; one placed reference gives a point.
  LvsResult r;
  // m1,o9 is absent from the table, so m1's centre is the mean of o2 (3,4) and o3 (3,2), which is
  // (3,3); its two spokes come before the edge from a,o1 to that centre.
  r.net_errors = {
      {NetError::Kind::MissingInLayout,
       {InstancePort{"a", "o1"}, InstancePorts{"m1", {"o2", "o3", "o9"}}}},
      {NetError::Kind::MissingInLayout, {InstancePort{"u1", "o1"}, InstancePort{"q", "o1"}}}};
  const auto db = r.to_rdb_with_positions("c", &kPorts, nullptr);
  ASSERT_EQ(db.items.size(), 2u);
  using tessik_rdb::EdgeValue;
  const auto& v = db.items[0].values;
  ASSERT_EQ(v.size(), 4u);
  const auto edge = [](const tessik_rdb::Value& value) {
    const auto& e = std::get<EdgeValue>(value);
    return std::vector<double>{e.x1, e.y1, e.x2, e.y2};
  };
  EXPECT_EQ(edge(v[1]), (std::vector<double>{3, 4, 3, 3}));
  EXPECT_EQ(edge(v[2]), (std::vector<double>{3, 2, 3, 3}));
  EXPECT_EQ(edge(v[3]), (std::vector<double>{-10, 0, 3, 3}));
  ASSERT_EQ(db.items[1].values.size(), 2u);
  const auto& p = std::get<tessik_rdb::PointValue>(db.items[1].values[1]);
  EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(0.0, 0.0));
}

}  // namespace
