// Report database writer and filters.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rdb/filter.h"
#include "rdb/report_database.h"

using tessik_rdb::Category;
using tessik_rdb::Cell;
using tessik_rdb::FilterDecision;
using tessik_rdb::Item;
using tessik_rdb::ReportDatabase;
using tessik_rdb::Tag;

namespace {

// The text between "<value>" and "</value>" of a database holding one item
// with the single value `item` carries.
std::string value_text(const Item& item) {
  // Each call builds a fresh one-item database and runs the whole writer. The literal "<value>" is
  // seven characters long, so begin + 7 is the first character of the value text and end - begin -
  // 7 is its length.
  ReportDatabase db = ReportDatabase::create("d");
  db.add_item(item);
  std::string doc = db.to_lyrdb();
  std::size_t begin = doc.find("<value>");
  std::size_t end = doc.find("</value>");
  EXPECT_NE(begin, std::string::npos);
  // Searching again from just past the first match makes sure the "</value>" found belongs to the
  // only value, so the substring cannot span two values.
  EXPECT_EQ(doc.find("<value>", begin + 1), std::string::npos);  // one value only
  return doc.substr(begin + 7, end - begin - 7);
}

// The number is written as the first coordinate of a one-vertex polygon, then the fixed
// 10-character prefix "polygon: (" and 3-character tail ",0)" are cut off. For v = 0.5 the text
// "polygon: (0.5,0)" has size 16, so substr(10, 3) gives "0.5".
std::string number_text(double v) {
  std::string t = value_text(Item::create("c", "x").with_polygon({{v, 0}}));
  // "polygon: (" v ",0)"
  return t.substr(10, t.size() - 10 - 3);
}

// A database using every line the writer can produce.
ReportDatabase golden_database() {
  // The description holds '&', '<' and '>' so the golden text can show each one escaped.
  ReportDatabase db = ReportDatabase::create("Golden & <test>").with_top_cell("chip");
  // Tags are pushed straight into the vector. A tag without a description writes only its name;
  // the second tag's apostrophes come out as &apos;.
  db.tags.push_back(Tag{"t1", std::nullopt});
  db.tags.push_back(Tag{"t2", "second 'tag'"});
  // The categories nest three deep. Each level is written one space further in, inside its own
  // <categories> block, and a category without a description writes no description line.
  db.add_category(
      Category::create("LVS")
          .with_description("LVS Errors")
          .with_subcategory(Category::create("net")
                                .with_description("Net \"mismatches\"")
                                .with_subcategory(Category::create("missing_in_layout"))));
  db.add_category(Category::create("short"));
  db.add_cell("chip");
  // The cell is pushed directly so that it can carry a variant; add_cell above gives "chip" none,
  // so only "sub" writes a <variant>.
  db.cells.push_back(Cell{"sub", "v1"});

  // This item sets every optional field. Its comment's newline and the indentation after it are
  // written verbatim, and its text contains spaces, so it is wrapped in escaped single quotes.
  Item first = Item::create("LVS.net.missing_in_layout", "chip")
                   .with_text("Net a,o1 <-> b,o2 in schematic but not in layout")
                   .with_edge(0, 0, 1.5, -2)
                   .with_comment("Cross-pairs (2):\n  a,o1 <-> b,o2");
  first.tags = "t1,t2";
  first.visited = true;
  first.multiplicity = 3;
  db.add_item(first);
  // An empty polygon writes "polygon: ()", and the point becomes a four-corner square 0.002 wide.
  // An empty comment still writes <comment></comment>, unlike the third item, which has no comment
  // and whose values block is empty.
  db.add_item(Item::create("short", "chip")
                  .with_text("x")
                  .with_box(0, 0, 10, 5)
                  .with_polygon({})
                  .with_polygon({{0, 0}, {1, 0}, {1, 1}})
                  .with_point(1.5, 2)
                  .with_comment(""));
  db.add_item(Item::create("LVS", "sub"));
  return db;
}

// The expected output of golden_database(). Item children always come in the order tags, category,
// cell, visited, multiplicity, comment, values, and the text "x", having no space, is left
// unquoted.
const char* const kGolden = R"lyrdb(<?xml version="1.0" encoding="utf-8"?>
<report-database>
 <description>Golden &amp; &lt;test&gt;</description>
 <original-file></original-file>
 <generator>tessik</generator>
 <top-cell>chip</top-cell>
 <tags>
  <tag><name>t1</name></tag>
  <tag><name>t2</name><description>second &apos;tag&apos;</description></tag>
 </tags>
 <categories>
  <category>
   <name>LVS</name>
   <description>LVS Errors</description>
   <categories>
    <category>
     <name>net</name>
     <description>Net &quot;mismatches&quot;</description>
     <categories>
      <category>
       <name>missing_in_layout</name>
      </category>
     </categories>
    </category>
   </categories>
  </category>
  <category>
   <name>short</name>
  </category>
 </categories>
 <cells>
  <cell><name>chip</name></cell>
  <cell><name>sub</name><variant>v1</variant></cell>
 </cells>
 <items>
  <item>
   <tags>t1,t2</tags>
   <category>LVS.net.missing_in_layout</category>
   <cell>chip</cell>
   <visited>true</visited>
   <multiplicity>3</multiplicity>
   <comment>Cross-pairs (2):
  a,o1 &lt;-&gt; b,o2</comment>
   <values>
    <value>text: &apos;Net a,o1 &lt;-&gt; b,o2 in schematic but not in layout&apos;</value>
    <value>edge: (0,0;1.5,-2)</value>
   </values>
  </item>
  <item>
   <category>short</category>
   <cell>chip</cell>
   <comment></comment>
   <values>
    <value>text: x</value>
    <value>box: (0,0;10,5)</value>
    <value>polygon: ()</value>
    <value>polygon: (0,0;1,0;1,1)</value>
    <value>polygon: (1.499,1.999;1.499,2.001;1.501,2.001;1.501,1.999)</value>
   </values>
  </item>
  <item>
   <category>LVS</category>
   <cell>sub</cell>
   <values>
   </values>
  </item>
 </items>
</report-database>
)lyrdb";

// Runs Python's XML parser over each document; returns its report ("" when all
// parse), or nullopt when no python3 is at hand.
std::optional<std::string> xml_parse_errors(const std::vector<std::string>& docs) {
  // All documents go into one file, each followed by a NUL byte. The script splits on b'\0' and
  // drops the empty piece after the last NUL with [:-1], so each index it prints is the position
  // of that document in docs.
  std::string path = testing::TempDir() + "/tessik_rdb_docs.bin";
  {
    std::ofstream f(path, std::ios::binary);
    for (const std::string& d : docs) f << d << '\0';
  }
  // The file path reaches the script as sys.argv[1]. "2>&1" joins the interpreter's stderr to the
  // captured text, so tracebacks or shell errors show up in the report.
  std::string cmd =
      "python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "for i, d in enumerate(open(sys.argv[1], 'rb').read().split(b'\\0')[:-1]):\n"
      "    try: E.fromstring(d)\n"
      "    except E.ParseError as e: print(i, e)\n\" " +
      path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  // Parse errors are caught and printed, so they leave the exit status at 0. Any nonzero status is
  // therefore treated as "cannot check", and the caller skips instead of failing.
  if (status != 0) return std::nullopt;  // no interpreter (127) or it failed to start
  return out;
}

}  // namespace

// A fresh database writes every section element even when it is empty, an empty top-cell, and the
// generator "tessik".
TEST(ReportDatabase, NewDatabaseWritesEveryFixedLine) {
  EXPECT_EQ(ReportDatabase::create("LVS report").to_lyrdb(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<report-database>\n"
            " <description>LVS report</description>\n"
            " <original-file></original-file>\n"
            " <generator>tessik</generator>\n"
            " <top-cell></top-cell>\n"
            " <tags>\n"
            " </tags>\n"
            " <categories>\n"
            " </categories>\n"
            " <cells>\n"
            " </cells>\n"
            " <items>\n"
            " </items>\n"
            "</report-database>\n");
}

TEST(ReportDatabase, GoldenDocumentWithEveryElement) {
  EXPECT_EQ(golden_database().to_lyrdb(), kGolden);
}

// Calling a builder on a named object leaves that object unchanged and returns a modified copy.
// Chained calls on the temporary replace the field, so the last value wins.
TEST(ReportDatabase, BuildersChainOnRvaluesAndCopyLvalues) {
  Item base = Item::create("LVS.open", "top");
  Item with_comment = base.with_comment("one").with_comment("two");
  EXPECT_FALSE(base.comment.has_value());
  EXPECT_TRUE(base.values.empty());
  EXPECT_EQ(with_comment.comment, "two");
  EXPECT_FALSE(with_comment.multiplicity.has_value());
  EXPECT_FALSE(with_comment.tags.has_value());
  EXPECT_FALSE(with_comment.visited);

  Category lvs = Category::create("LVS");
  Category described = lvs.with_description("a").with_description("b");
  EXPECT_FALSE(lvs.description.has_value());
  EXPECT_EQ(described.description, "b");

  // create() starts with top_cell and source_file empty and generator "tessik"; add_cell adds a
  // cell without a variant.
  ReportDatabase db = ReportDatabase::create("d");
  ReportDatabase top = db.with_top_cell("a").with_top_cell("b");
  EXPECT_EQ(db.top_cell, "");
  EXPECT_EQ(top.top_cell, "b");
  EXPECT_EQ(top.generator, "tessik");
  EXPECT_EQ(top.source_file, "");
  top.add_cell("c");
  ASSERT_EQ(top.cells.size(), 1u);
  EXPECT_FALSE(top.cells[0].variant.has_value());
}

// write_category appends after what is already in out. Depth 2 puts two spaces before <category>,
// and each child goes one space deeper.
TEST(ReportDatabase, NestedCategoryLines) {
  std::string out = "x\n";
  tessik_rdb::write_category(out, Category::create("LVS").with_subcategory(Category::create("net")),
                             2);
  EXPECT_EQ(out,
            "x\n"
            "  <category>\n"
            "   <name>LVS</name>\n"
            "   <categories>\n"
            "    <category>\n"
            "     <name>net</name>\n"
            "    </category>\n"
            "   </categories>\n"
            "  </category>\n");
}

// Replacing '&' before the other characters turns an existing "&amp;" into "&amp;amp;". Otherwise
// the '&' inserted by later replacements would be escaped again. Non-ASCII bytes pass through
// unchanged.
TEST(ReportDatabase, EscapeXmlReplacesAmpersandFirst) {
  EXPECT_EQ(tessik_rdb::escape_xml("&amp;<a href=\"x\">it's</a>"),
            "&amp;amp;&lt;a href=&quot;x&quot;&gt;it&apos;s&lt;/a&gt;");
  EXPECT_EQ(tessik_rdb::escape_xml(""), "");
  EXPECT_EQ(tessik_rdb::escape_xml("plain µm"), "plain µm");
}

// Text containing a space is wrapped in escaped single quotes, and any apostrophe inside gets a
// backslash. Text without a space is written as it stands, apostrophes and tabs included, and
// backslashes are never doubled. A point becomes a square of corners plus and minus 0.001, listed
// lower-left, upper-left, upper-right, lower-right.
TEST(ReportDatabase, ValueTexts) {
  const Item base = Item::create("c", "x");
  struct Case {
    Item item;
    const char* text;
  } cases[] = {
      {base.with_text("a<b c"), "text: &apos;a&lt;b c&apos;"},
      {base.with_text("it's"), "text: it&apos;s"},
      {base.with_text("it's here"), "text: &apos;it\\&apos;s here&apos;"},
      {base.with_text("'a' 'b'"), "text: &apos;\\&apos;a\\&apos; \\&apos;b\\&apos;&apos;"},
      {base.with_text(""), "text: "},
      {base.with_text(" "), "text: &apos; &apos;"},
      // Only character 32 counts as a space.
      {base.with_text("tab\there"), "text: tab\there"},
      {base.with_text("a\\b c"), "text: &apos;a\\b c&apos;"},
      {base.with_box(0, 0, 10, 5), "box: (0,0;10,5)"},
      {base.with_box(-1.25, 2, 3, -4.5), "box: (-1.25,2;3,-4.5)"},
      {base.with_polygon({}), "polygon: ()"},
      {base.with_polygon({{0.5, 1}}), "polygon: (0.5,1)"},
      {base.with_polygon({{0, 0}, {2, 0}, {2, 3}}), "polygon: (0,0;2,0;2,3)"},
      {base.with_edge(1, 2, 3, 4), "edge: (1,2;3,4)"},
      {base.with_point(1.5, 2), "polygon: (1.499,1.999;1.499,2.001;1.501,2.001;1.501,1.999)"},
      {base.with_point(0, 0), "polygon: (-0.001,-0.001;-0.001,0.001;0.001,0.001;0.001,-0.001)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.item), c.text);
}

// The expected corners are x minus and plus 0.001 computed in double and printed with the shortest
// to_chars digits. So the writer must produce the same double result, not a decimally rounded
// "0.099".
TEST(ReportDatabase, PointSquareIsComputedInDoublePrecision) {
  // 0.1 - 0.001 is 0.099 exactly in decimal but not in binary.
  const double x = 0.1;
  char lo[64], hi[64];
  *std::to_chars(lo, lo + 63, x - 0.001, std::chars_format::fixed).ptr = '\0';
  *std::to_chars(hi, hi + 63, x + 0.001, std::chars_format::fixed).ptr = '\0';
  EXPECT_EQ(value_text(Item::create("c", "x").with_point(x, x)),
            std::string("polygon: (") + lo + "," + lo + ";" + lo + "," + hi + ";" + hi + "," + hi +
                ";" + hi + "," + lo + ")");
}

// Every number is written in plain positional notation with the shortest digits that read back
// exactly, never with an exponent. Large values pad those digits with zeros, so 1e23 becomes "1"
// followed by 23 zeros. NaN of either sign writes "NaN", infinities write "inf" or "-inf", and
// negative zero keeps its sign.
TEST(ReportDatabase, NumbersAreShortestPlainDecimals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {100, "100"},
      {0.5, "0.5"},
      {0.0000001, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {-1234.5678, "-1234.5678"},
      {123456789012345680.0, "123456789012345680"},
      // Shortest digits then zeros, not the binary value 99999999999999991611392.
      {1e23, "100000000000000000000000"},
      {-5.765918006130694e23, "-576591800613069400000000"},
      {1.5e-10, "0.00000000015"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;

  // The largest double, about 1.8e308, has 309 digits before the decimal point. The smallest
  // subnormal's shortest digit is a single "5" in the 324th decimal place, so 323 zeros come
  // before it.
  EXPECT_EQ(number_text(std::numeric_limits<double>::max()).size(), 309u);
  std::string tiny = number_text(-std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny, "-0." + std::string(323, '0') + "5");
}

TEST(ReportDatabase, NumbersReadBackExactlyWithShortestDigits) {
  // A fixed seed makes the sampled values the same on every run.
  std::mt19937_64 rng(20261212);
  std::vector<tessik_rdb::Point> points;
  while (points.size() < 4000) {
    // Random bit patterns cover every exponent, subnormals included, and non-finite patterns are
    // skipped. w is a 53-bit integer scaled down by 2 to the power of 0 to 59.
    double v = std::bit_cast<double>(rng());
    // Also numbers of ordinary magnitude, where layouts live.
    double w = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60));
    if (std::isfinite(v)) points.emplace_back(v, w);
  }
  std::string text = value_text(Item::create("c", "x").with_polygon(points));
  ASSERT_EQ(text.rfind("polygon: (", 0), 0u);
  ASSERT_EQ(text.back(), ')');
  // Drops the 10-character prefix "polygon: (" and the closing parenthesis, leaving the numbers
  // separated by ',' and ';'.
  std::string body = text.substr(10, text.size() - 11);

  // Counts the decimal digits left after trimming leading and trailing zeros. For example
  // "-0.00150" gives the digits "000150", then "150", then "15", so the count is 2.
  auto significant_digits = [](std::string_view s) {
    std::string d;
    for (char ch : s) {
      if (ch >= '0' && ch <= '9') d += ch;
    }
    d.erase(0, d.find_first_not_of('0'));
    d.erase(d.find_last_not_of('0') + 1);
    return d.size();
  };
  // Numbers alternate x, y, so an even index is the x and an odd index the y of point index / 2.
  // After the last number, end is body.size(), and start = end + 1 ends the loop.
  std::size_t index = 0, start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find_first_of(",;", start);
    if (end == std::string::npos) end = body.size();
    std::string number = body.substr(start, end - start);
    double expected = index % 2 == 0 ? points[index / 2].first : points[index / 2].second;
    ASSERT_EQ(number.find_first_of("eE"), std::string::npos) << number;
    double back = std::strtod(number.c_str(), nullptr);
    // Comparing bit patterns requires an exact round trip and also tells negative zero from
    // positive zero.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(expected)) << number;
    // As many significant digits as the shortest scientific form.
    char sci[64];
    // Scientific to_chars without a precision gives the shortest round-trip digits. The mantissa
    // is the part before 'e', and its digit count is the shortest form the fixed text must match.
    char* sci_end = std::to_chars(sci, sci + 64, expected, std::chars_format::scientific).ptr;
    std::string_view mantissa(sci, std::string_view(sci, sci_end - sci).find('e'));
    if (expected != 0) {
      EXPECT_EQ(significant_digits(number), significant_digits(mantissa)) << number;
    }
    ++index;
    start = end + 1;
  }
  EXPECT_EQ(index, points.size() * 2);
}

// The largest 32-bit unsigned multiplicity is written in full, and an empty comment still writes
// its element. An unset comment, unset tags and visited == false write nothing.
TEST(ReportDatabase, ItemOptionalLines) {
  Item item = Item::create("c", "x");
  item.multiplicity = 4294967295u;
  std::string doc = [&] {
    ReportDatabase db = ReportDatabase::create("d");
    db.add_item(item);
    db.add_item(Item::create("c", "x").with_comment(""));
    db.add_item(Item::create("c", "x"));
    return db.to_lyrdb();
  }();
  EXPECT_NE(doc.find("   <cell>x</cell>\n   <multiplicity>4294967295</multiplicity>\n   <values>"),
            std::string::npos);
  EXPECT_NE(doc.find("   <cell>x</cell>\n   <comment></comment>\n   <values>"), std::string::npos);
  EXPECT_NE(doc.find("  <item>\n   <category>c</category>\n   <cell>x</cell>\n   <values>\n"
                     "   </values>\n  </item>\n </items>"),
            std::string::npos);
  EXPECT_EQ(doc.find("<visited>"), std::string::npos);
  // "<tags>t" can only match an item's tags line, because the database-level element is always
  // followed by a newline.
  EXPECT_EQ(doc.find("<tags>t"), std::string::npos);
}

// An external XML parser checks four documents: the minimal one, the golden one, one whose every
// text field looks like markup, comments or CDATA, and one with a non-ASCII description.
TEST(ReportDatabase, WrittenDocumentsAreWellFormedXml) {
  std::vector<std::string> docs = {ReportDatabase::create("LVS report").to_lyrdb(),
                                   golden_database().to_lyrdb()};
  ReportDatabase hostile =
      ReportDatabase::create("<!-- ]]> & \"' -->").with_top_cell("</top-cell>");
  hostile.tags.push_back(Tag{"<tag>", "</tags>"});
  hostile.add_category(Category::create("</category>").with_description("<![CDATA[x]]>"));
  hostile.cells.push_back(Cell{"&lt;", "<variant/>"});
  Item item = Item::create("</item>", "&amp;").with_text("' <value> '").with_text("<>&\"'");
  item.tags = "<tags/>";
  item.comment = "</comment>\n<comment>";
  item.visited = true;
  hostile.add_item(item);
  docs.push_back(hostile.to_lyrdb());
  docs.push_back(ReportDatabase::create("µm — ünïcode ✓").to_lyrdb());

  std::optional<std::string> errors = xml_parse_errors(docs);
  // Without python3 the test is skipped rather than failed.
  if (!errors) GTEST_SKIP() << "python3 is not available to parse XML";
  EXPECT_EQ(*errors, "");
}

// --- Filters -----------------------------------------------------------------

namespace {

// The category names probe path matching. "LVS.network" shares a prefix with "LVS.net" but has no
// dot after it, "LVS" is a parent, and "a&b" appears in the document as "a&amp;b".
ReportDatabase filter_fixture() {
  ReportDatabase db = ReportDatabase::create("LVS Results").with_top_cell("top");
  db.add_category(Category::create("LVS").with_subcategory(Category::create("net")));
  db.add_cell("top");
  for (const char* c : {"LVS.net", "LVS.net.missing_in_layout", "LVS.network", "LVS.port.mismatch",
                        "LVS.net.missing_in_schematic", "a&b", "LVS"}) {
    db.add_item(Item::create(c, "top").with_text(std::string("item of ") + c).with_box(0, 0, 1, 1));
  }
  return db;
}

// The database with only the items whose category satisfies `keep`.
template <class Keep>
ReportDatabase only(ReportDatabase db, Keep keep) {
  // The database is taken by value, and matching items are moved into a new vector in their
  // original order, so the caller's database keeps its items.
  std::vector<Item> kept;
  for (Item& item : db.items) {
    if (keep(item.category)) kept.push_back(std::move(item));
  }
  db.items = std::move(kept);
  return db;
}

}  // namespace

// A filter path matches a category equal to it or one that continues with '.' right after it. The
// empty path matches only the empty category.
TEST(RdbFilter, PathMatchingIsByDotBoundary) {
  using tessik_rdb::category_path_matches;
  EXPECT_TRUE(category_path_matches("LVS.net", "LVS.net"));
  EXPECT_TRUE(category_path_matches("LVS.net", "LVS.net.missing_in_layout"));
  EXPECT_FALSE(category_path_matches("LVS.net", "LVS.network"));
  EXPECT_FALSE(category_path_matches("LVS.net", "LVS"));
  EXPECT_FALSE(category_path_matches("LVS.net", "LVS.ne"));
  EXPECT_TRUE(category_path_matches("", ""));
  EXPECT_FALSE(category_path_matches("", "LVS"));
  EXPECT_FALSE(category_path_matches("LVS", ""));
}

// Returns the raw, still-escaped text between the first opening tag and the first closing tag
// after it. A closing tag before any opening tag is passed over, and nullopt means one of the two
// tags is missing.
TEST(RdbFilter, ExtractInnerText) {
  using tessik_rdb::extract_inner_text;
  EXPECT_EQ(extract_inner_text("<a><category>x&amp;y</category>", "category"), "x&amp;y");
  EXPECT_EQ(extract_inner_text("<category></category><category>b</category>", "category"), "");
  EXPECT_EQ(extract_inner_text("</category><category>b</category>", "category"), "b");
  EXPECT_FALSE(extract_inner_text("<category>open", "category").has_value());
  EXPECT_FALSE(extract_inner_text("close</category>", "category").has_value());
  EXPECT_FALSE(extract_inner_text("", "category").has_value());
}

// Filtering the written text must give exactly the bytes of writing a database holding only the
// kept items. So the header, tags, categories and cells pass through unchanged, and only <item>
// blocks are removed.
TEST(RdbFilter, FilteringAWrittenDocumentEqualsWritingTheFilteredDatabase) {
  const ReportDatabase db = filter_fixture();
  const std::string doc = db.to_lyrdb();
  const std::vector<std::string> net = {"LVS.net"};
  const std::vector<std::string> two = {"LVS.port", "a&amp;b"};
  const std::vector<std::string> none;

  EXPECT_EQ(tessik_rdb::include_from_rdb(doc, net), only(db, [](const std::string& c) {
                                                      return c.starts_with("LVS.net") &&
                                                             c != "LVS.network";
                                                    }).to_lyrdb());
  EXPECT_EQ(tessik_rdb::exclude_from_rdb(doc, net), only(db, [](const std::string& c) {
                                                      return !c.starts_with("LVS.net") ||
                                                             c == "LVS.network";
                                                    }).to_lyrdb());
  // Categories are compared in their escaped form.
  EXPECT_EQ(tessik_rdb::include_from_rdb(doc, two), only(db, [](const std::string& c) {
                                                      return c == "LVS.port.mismatch" || c == "a&b";
                                                    }).to_lyrdb());
  // An empty include list keeps no items; an empty exclude list returns the document unchanged.
  EXPECT_EQ(tessik_rdb::include_from_rdb(doc, none),
            only(db, [](const std::string&) { return false; }).to_lyrdb());
  EXPECT_EQ(tessik_rdb::exclude_from_rdb(doc, none), doc);

  // The predicate is called once per item, in document order, with the escaped category text. Keep
  // on odd-numbered calls keeps items 0, 2, 4 and 6, matching the n counter in the expected
  // database.
  std::vector<std::string> seen;
  auto odd = tessik_rdb::filter_rdb(doc, [&](std::string_view c) {
    seen.emplace_back(c);
    return seen.size() % 2 == 1 ? FilterDecision::Keep : FilterDecision::Drop;
  });
  std::size_t n = 0;
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(*odd, only(db, [&](const std::string&) { return n++ % 2 == 0; }).to_lyrdb());
  EXPECT_EQ(seen, (std::vector<std::string>{"LVS.net", "LVS.net.missing_in_layout", "LVS.network",
                                            "LVS.port.mismatch", "LVS.net.missing_in_schematic",
                                            "a&amp;b", "LVS"}));
}

// An Error decision makes filter_rdb return nullopt, and the predicate is not called again after
// that item.
TEST(RdbFilter, FirstErrorStopsThePredicate) {
  const std::string doc = filter_fixture().to_lyrdb();
  int calls = 0;
  auto out = tessik_rdb::filter_rdb(doc, [&](std::string_view) {
    return ++calls == 2 ? FilterDecision::Error : FilterDecision::Keep;
  });
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(calls, 2);
}

TEST(RdbFilter, LargeDocumentKeepsEveryOtherItem) {
  // Quadratic copying would not finish at this size.
  ReportDatabase db = ReportDatabase::create("big");
  // Odd i go to "LVS.net" and even i to "LVS.port", so the include filter keeps 100000 items
  // spread through the whole document.
  for (int i = 0; i < 200000; ++i) {
    db.add_item(Item::create(i % 2 ? "LVS.net" : "LVS.port", "top").with_edge(i, 0, i, 1));
  }
  const std::string doc = db.to_lyrdb();
  const std::vector<std::string> net = {"LVS.net"};
  EXPECT_EQ(tessik_rdb::include_from_rdb(doc, net),
            only(db, [](const std::string& c) { return c == "LVS.net"; }).to_lyrdb());
}
