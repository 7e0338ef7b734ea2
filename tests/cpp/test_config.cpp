// The project configuration file: reading, discovery and the merge with the
// caller's values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/config/config.h"

namespace fs = std::filesystem;
using namespace tessik_core::config;
using tessik_core::lvs::EquivalentPorts;
using tessik_core::lvs::LvsConfig;

namespace {

// Temporary directory tree for the load tests: mkdtemp creates a unique directory from the XXXXXX
// template, and the destructor removes it with everything inside.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "tessik_config_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so tmpl must be a writable string.
    root_ = mkdtemp(tmpl.data());
  }
  ~TempTree() { fs::remove_all(root_); }
  // Creates any missing parent directories first, so a nested relative path works in one call.
  fs::path write(const fs::path& relative, const std::string& text) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    // Binary mode writes the bytes unchanged; the temporary stream closes, and so flushes, at the
    // end of the statement.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Creates the directory even when nothing is written in it, so it can serve as a search start.
  fs::path dir(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Folds a parse result into one string for table checks: the error text, or a '<usable>' marker
// that matches no expected reason.
std::string reason_of(std::string_view text) {
  auto config = parse_tessik_toml(text);
  return config ? std::string("<usable>") : config.error().text;
}

}  // namespace

// Each of the six settings is read by its dashed name, a key that is no setting ('comment') is
// ignored, and the [equivalent-ports] table becomes named groups.
TEST(ConfigParse, ReadsTheSixSettingsAndIgnoresOtherKeys) {
  auto config = parse_tessik_toml(R"(
tolerance = 5
top-cell = "chip"
short-layers = [[1, 0], [2, -3]]
connected-layers = [[[1, 0], [2, 0]]]
use-pins = false
check-widths = true
explain = false
comment = "not a setting"
[equivalent-ports]
pad = ["e1", "e2"]
bus = ["a", "b", "c"]
)");
  ASSERT_TRUE(config) << config.error().text;
  TessikConfig expected;
  expected.tolerance = 5;
  expected.top_cell = "chip";
  expected.short_layers = {{1, 0}, {2, -3}};
  expected.connected_layers = {{{1, 0}, {2, 0}}};
  // Groups are given in name order, bus before pad, although the file lists pad first; equality
  // still holds.
  expected.equivalent_ports =
      EquivalentPortsConfig{EquivalentGroups{{"bus", {"a", "b", "c"}}, {"pad", {"e1", "e2"}}}};
  expected.use_pins = false;
  expected.check_widths = true;
  expected.explain = false;
  EXPECT_EQ(*config, expected);

  auto auto_ports = parse_tessik_toml("equivalent-ports = \"auto\"");
  ASSERT_TRUE(auto_ports);
  // The string "auto" selects the automatic mode rather than a group table.
  EXPECT_EQ(auto_ports->equivalent_ports,
            EquivalentPortsConfig{EquivalentPortsConfig::AutoLiteral{}});
  // Empty text is a usable file that leaves every setting unset.
  auto empty = parse_tessik_toml("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TessikConfig{});
}

TEST(ConfigParse, UnusableTextsGiveTheirReason) {
  // 'a' plus 32 '.b' is 33 segments, one past the limit; dotted has 100001 segments.
  std::string segments_33 = "a";
  for (int i = 0; i < 32; ++i) segments_33 += ".b";
  std::string dotted = "a";
  for (int i = 0; i < 100000; ++i) dotted += ".b";
  // Each case pairs a text with its exact reason. Type errors quote the key and name both kinds.
  // 2147483648 is 2^31, one past the largest 32-bit signed value, so that pair fails like a
  // three-element one. The fuzzing cases cover bytes beyond ASCII outside strings, stray quotes
  // and over-long keys in plain keys and headers, each reported with its line.
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"tolerance = 1.5", "\"tolerance\": expected an integer, found a floating-point number"},
      {"top-cell = 3", "\"top-cell\": expected a string, found an integer"},
      {"use-pins = \"no\"", "\"use-pins\": expected a boolean, found a string"},
      {"check-widths = 1", "\"check-widths\": expected a boolean, found an integer"},
      {"explain = \"yes\"", "\"explain\": expected a boolean, found a string"},
      {"short-layers = [[1, 0, 0]]",
       "\"short-layers\": expected an array of [layer, datatype] pairs"},
      {"short-layers = [[1, 2147483648]]",
       "\"short-layers\": expected an array of [layer, datatype] pairs"},
      {"short-layers = [1, 0]", "\"short-layers\": expected an array of [layer, datatype] pairs"},
      {"connected-layers = [[[1, 0]]]",
       "\"connected-layers\": expected an array of [[layer, datatype], [layer, datatype]] pairs"},
      {"equivalent-ports = \"Auto\"",
       "\"equivalent-ports\": expected \"auto\" or a table of port-name arrays"},
      {"equivalent-ports = 1",
       "\"equivalent-ports\": expected \"auto\" or a table of port-name arrays"},
      {"equivalent-ports = {pad = \"e1\"}",
       "\"equivalent-ports\": expected \"auto\" or a table of port-name arrays"},
      {"top-cell = \"\xff\"", "not valid UTF-8"},
      // Beyond ASCII outside strings and comments (found by fuzzing: toml++
      // reaches undefined behaviour on most such characters).
      {"\xcb\x8b\xde\xb0", "unexpected character '\xcb\x8b' at line 1"},
      {std::string("[project]\nx = 1\n[\x1e\0er]\n", 23), "control character U+001E at line 3"},
      {"a = \"\x7f\"", "control character U+007F at line 1"},
      {"\xc3\xa9 = 1", "unexpected character '\xc3\xa9' at line 1"},
      {"a = 1\nb = 2 \xef\xac\x80", "unexpected character '\xef\xac\x80' at line 2"},
      {"a = '''\n\n''' \xf0\x9f\x98\x80", "unexpected character '\xf0\x9f\x98\x80' at line 3"},
      // A quote where no key or value begins opens no string: the characters
      // behind it are not let past (found by fuzzing).
      {"[project]\nname =214tool'\xcc\xa0`", "unexpected quote at line 2"},
      {"a = 1 'x\xc3\xa9'", "unexpected quote at line 1"},
      {dotted + " = 1", "key with more than 32 segments at line 1"},
      {"[tool]\n" + segments_33 + " = 1", "key with more than 32 segments at line 2"},
      {"x = 1\n[" + dotted + "]", "key with more than 32 segments at line 2"},
  };
  // The trace shows only the first 60 characters, which keeps the 100001-segment key out of the
  // failure output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(reason_of(c.text), c.reason);
  }
  // The TOML reader's own messages, with the place.
  const std::string duplicate = reason_of("tolerance = 1\ntolerance = 2");
  EXPECT_NE(duplicate.find("redefine existing integer 'tolerance'"), std::string::npos);
  EXPECT_TRUE(duplicate.ends_with(" at line 2 column 13")) << duplicate;
  // A header that opens on no key (found by fuzzing) is a plain parse error.
  EXPECT_NE(reason_of("[ =}x]").find("expected bare key starting character"), std::string::npos);
  // 'tolerance = ' is 12 characters long, so the missing value is reported at column 13, just past
  // the end of the text.
  const std::string syntax = reason_of("tolerance = ");
  EXPECT_TRUE(syntax.ends_with(" at line 1 column 13")) << syntax;
  // Nesting that toml++ bounds itself ends in its own message.
  const std::string deep_array = "a = " + std::string(100000, '[') + std::string(100000, ']');
  EXPECT_NE(reason_of(deep_array).find("maximum nested value depth"), std::string::npos);
  std::string deep_table = "a = ";
  for (int i = 0; i < 100000; ++i) deep_table += "{b = ";
  EXPECT_NE(reason_of(deep_table).find("maximum nested value depth"), std::string::npos);
}

// Dots inside a basic string, a literal multi-line string, a multi-line basic string holding an
// escaped quote, and a comment must not count as key segments.
TEST(ConfigParse, DotsInStringsAndValuesAreNoKeys) {
  const std::string dots(100, '.');
  std::string segments_32 = "a";
  // 'a' plus 31 '."b"' is 32 segments, exactly the limit, so the header is accepted.
  for (int i = 0; i < 31; ++i) segments_32 += ".\"b\"";
  auto config = parse_tessik_toml("top-cell = \"" + dots + "\"\nx = '''\n" + dots +
                                  "\n'''\ny = \"\"\"a\\\"\"\"" + dots + "\"\"\"\nz = 1.5 # " +
                                  dots + "\n[" + segments_32 + "]\n");
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->top_cell, dots);
  std::string layers = "short-layers = [";
  // 100000 pairs check that a long array is read in full and not cut short.
  for (int i = 0; i < 100000; ++i) layers += "[1, 0], ";
  auto many = parse_tessik_toml(layers + "]");
  ASSERT_TRUE(many) << many.error().text;
  EXPECT_EQ(many->short_layers->size(), 100000u);
}

// A byte order mark, non-ASCII text in a basic string, a comment, a quoted key, a literal string
// and a multi-line string are all accepted.
TEST(ConfigParse, TextBeyondAsciiInStringsCommentsAndAByteOrderMark) {
  auto config = parse_tessik_toml(
      "\xef\xbb\xbftop-cell = \"\xc3\xa9\" # \xe2\x80\x83\n\"\xcb\x8b\" = '\xcb\x8b'\n"
      "x = \"\"\"\n\xe3\x80\x80\"\"\"\n");
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->top_cell, "\xc3\xa9");
}

// A pyproject.toml gives a config only through [tool.tessik]: without that table it is usable but
// holds no value, and an empty table gives all defaults.
TEST(ConfigParse, PyprojectCountsOnlyWithToolTessik) {
  for (const char* text : {"", "[project]\nname = \"x\"", "[tool.other]\nk = 1"}) {
    auto none = parse_pyproject_toml(text);
    ASSERT_TRUE(none) << text;
    EXPECT_FALSE(none->has_value()) << text;
  }
  auto used = parse_pyproject_toml("[tool.tessik]\ntolerance = 3\n[tool.other]\nk = [1.5]");
  ASSERT_TRUE(used);
  ASSERT_TRUE(used->has_value());
  EXPECT_EQ((*used)->tolerance, 3);
  auto empty = parse_pyproject_toml("[tool.tessik]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::optional<TessikConfig>(TessikConfig{}));

  auto wrong = parse_pyproject_toml("[tool.tessik]\nuse-pins = 1");
  ASSERT_FALSE(wrong);
  // Errors inside pyproject name the full dotted path, tool.tessik plus the key.
  EXPECT_EQ(wrong.error().text, "\"tool.tessik.use-pins\": expected a boolean, found an integer");
  // tool or tool.tessik of the wrong type makes the file unusable rather than absent.
  EXPECT_FALSE(parse_pyproject_toml("tool = 1"));
  EXPECT_FALSE(parse_pyproject_toml("[tool]\ntessik = \"auto\""));
}

// The search walks upward from the start directory, and in each one tessik.toml is tried before
// pyproject.toml. From a/b/d the pyproject without [tool.tessik] is skipped and a/b gives 3. From
// a/e, which is empty, the search reaches a/tessik.toml and gets 2.
TEST(ConfigLoad, NearestDirectoryWinsAndTessikTomlBeforePyproject) {
  TempTree tree;
  tree.write("tessik.toml", "tolerance = 1");
  tree.write("a/tessik.toml", "tolerance = 2");
  tree.write("a/b/pyproject.toml", "[tool.tessik]\ntolerance = 3");
  tree.write("a/b/c/pyproject.toml", "[tool.tessik]\ntolerance = 4");
  tree.write("a/b/c/tessik.toml", "tolerance = 5");
  tree.write("a/b/d/pyproject.toml", "[tool]\nblack = {line-length = 100}");
  struct Case {
    const char* start;
    int64_t tolerance;
    const char* source;
  } cases[] = {
      {"a/b/c", 5, "a/b/c/tessik.toml"},
      {"a/b", 3, "a/b/pyproject.toml"},
      // A pyproject.toml without [tool.tessik] is passed over silently.
      {"a/b/d", 3, "a/b/pyproject.toml"},
      {"a/e", 2, "a/tessik.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ConfigLoad load = TessikConfig::load_from(tree.dir(c.start));
    EXPECT_EQ(load.config.tolerance, c.tolerance);
    EXPECT_EQ(load.source, tree.root() / c.source);
    EXPECT_TRUE(load.ignored.empty());
  }
}

// An empty tessik.toml is usable, so it ends the search at a even though the root file sets 7, and
// the result is all defaults.
TEST(ConfigLoad, EmptyFileEndsTheSearch) {
  TempTree tree;
  tree.write("tessik.toml", "tolerance = 7");
  tree.write("a/tessik.toml", "");
  ConfigLoad load = TessikConfig::load_from(tree.dir("a/b"));
  EXPECT_EQ(load.config, TessikConfig{});
  EXPECT_EQ(load.source, tree.root() / "a/tessik.toml");
}

TEST(ConfigLoad, UnusableFilesArePassedOverAndListed) {
  TempTree tree;
  tree.write("tessik.toml", "tolerance = 9");
  tree.write("a/tessik.toml", "tolerance = \"5\"");
  tree.write("a/pyproject.toml", "[tool.tessik\n");
  fs::create_directories(tree.root() / "a/b/tessik.toml");  // a directory, not a file
  tree.write("a/b/pyproject.toml", "[tool.tessik]\nequivalent-ports = \"AUTO\"");
  ConfigLoad load = TessikConfig::load_from(tree.dir("a/b"));
  EXPECT_EQ(load.config.tolerance, 9);
  EXPECT_EQ(load.source, tree.root() / "tessik.toml");
  ASSERT_EQ(load.ignored.size(), 4u);
  EXPECT_EQ(load.ignored[0].path, tree.root() / "a/b/tessik.toml");
  // The reason carries the operating system's message for reading a directory.
  EXPECT_NE(load.ignored[0].reason.find("Is a directory"), std::string::npos);
  EXPECT_EQ(load.ignored[1].warning(),
            "ignoring " + (tree.root() / "a/b/pyproject.toml").string() +
                ": \"tool.tessik.equivalent-ports\": expected \"auto\" or a table of port-name "
                "arrays");
  EXPECT_EQ(load.ignored[2].reason, "\"tolerance\": expected an integer, found a string");
  EXPECT_EQ(load.ignored[3].path, tree.root() / "a/pyproject.toml");
}

// load() starts at the current directory; the previous one is restored right after so later tests
// are unaffected.
TEST(ConfigLoad, StartsInTheCurrentDirectory) {
  TempTree tree;
  tree.write("tessik.toml", "top-cell = \"here\"");
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  ConfigLoad load = TessikConfig::load();
  fs::current_path(before);
  EXPECT_EQ(load.config.top_cell, "here");
}

// Each field is merged in the same order: the caller's argument if given, else the file's value,
// else the LvsConfig default.
TEST(ConfigMerge, CallerOverFileOverDefaultFieldByField) {
  // Six empty arguments mean no caller values, so an empty record must give exactly the default
  // LvsConfig.
  const LvsConfig defaults = TessikConfig{}.to_lvs_config({}, {}, {}, {}, {}, {});
  EXPECT_EQ(defaults, LvsConfig{});
  EXPECT_EQ(defaults.tolerance_nm, 1);
  EXPECT_TRUE(defaults.use_pins);

  TessikConfig file;
  file.tolerance = 5;
  file.top_cell = "file_top";
  file.short_layers = {{1, 0}};
  file.connected_layers = {{{1, 0}, {2, 0}}};
  file.equivalent_ports = EquivalentPortsConfig{EquivalentGroups{{"pad", {"e1", "e2"}}}};
  file.use_pins = false;
  file.check_widths = true;
  file.explain = true;

  LvsConfig from_file = file.to_lvs_config({}, {}, {}, {}, {}, {});
  EXPECT_EQ(from_file.tolerance_nm, 5);
  EXPECT_EQ(from_file.top_cell, "file_top");
  EXPECT_EQ(from_file.short_layers, file.short_layers);
  EXPECT_EQ(from_file.connected_layers, file.connected_layers);
  const EquivalentPorts pad_group{EquivalentPorts::Explicit{{{"pad", {"e1", "e2"}}}}};
  EXPECT_EQ(from_file.equivalent_ports, pad_group);
  EXPECT_FALSE(from_file.use_pins);
  EXPECT_TRUE(from_file.check_widths);
  EXPECT_TRUE(from_file.explain);
  EXPECT_FALSE(defaults.check_widths);
  EXPECT_FALSE(defaults.explain);
  // The caller's false wins over the file's true.
  const LvsConfig off = file.to_lvs_config({}, {}, {}, {}, {}, {}, false, false);
  EXPECT_FALSE(off.check_widths);
  EXPECT_FALSE(off.explain);

  // A caller's value always wins: an explicit 1 and empty lists included.
  LvsConfig caller = file.to_lvs_config(1, std::vector<Layer>{}, std::vector<LayerPair>{},
                                        EquivalentPorts{EquivalentPorts::Auto{}}, true, "mine");
  EXPECT_EQ(caller.tolerance_nm, 1);
  EXPECT_TRUE(caller.short_layers.empty());
  EXPECT_TRUE(caller.connected_layers.empty());
  EXPECT_TRUE(caller.equivalent_ports.is_auto());
  EXPECT_TRUE(caller.use_pins);
  EXPECT_EQ(caller.top_cell, "mine");

  TessikConfig auto_file;
  auto_file.equivalent_ports = EquivalentPortsConfig{EquivalentPortsConfig::AutoLiteral{}};
  // The file's AutoLiteral turns into the automatic equivalent-ports mode.
  EXPECT_TRUE(auto_file.to_lvs_config({}, {}, {}, {}, {}, {}).equivalent_ports.is_auto());
  // The record itself is left as it was.
  EXPECT_EQ(file.tolerance, 5);
}
