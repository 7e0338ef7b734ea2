// The shared decisions of the subcommand operations that the end-to-end
// tests cannot tell apart: the two forms of the two-port filter and the
// verdict line.
#include <gtest/gtest.h>

#include "cli/operations.h"

namespace {

using tessik_cli::twoports_filter_from_names;
using tessik_cli::twoports_filter_from_text;
using tessik_netlist::RemoveTwoportsFilter;
using Names = std::unordered_set<std::string>;

// The name set is compared only for a restricted filter.
void expect_filter(const RemoveTwoportsFilter& f, bool unrestricted, const Names& names) {
  EXPECT_EQ(f.unrestricted, unrestricted);
  if (!unrestricted) {
    EXPECT_EQ(f.components, names);
  }
}

// "all" in any case means unrestricted, but only when it is the whole text. Otherwise the text is
// split on commas and each piece trimmed. Empty pieces stay as the name "" and collapse in the
// set, so "a,," gives {"a", ""} and "" gives {""}.
TEST(Operations, TwoportsFilterFromCommandLineText) {
  struct Case {
    const char* text;
    bool unrestricted;
    Names names;
  } cases[] = {
      {"all", true, {}},
      {"aLL", true, {}},
      // Only the whole text counts as "all": padded, it is a name.
      {" all ", false, {"all"}},
      {"all,straight", false, {"all", "straight"}},
      {" straight , bend_euler", false, {"straight", "bend_euler"}},
      {"a,,", false, {"a", ""}},
      {"", false, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_filter(twoports_filter_from_text(c.text), c.unrestricted, c.names);
  }
}

// The names are taken as given, without trimming. A single "ALL" alone means unrestricted; "all"
// among other names is a plain name. An empty list is a restricted filter with no names.
TEST(Operations, TwoportsFilterFromNames) {
  expect_filter(twoports_filter_from_names({"ALL"}), true, {});
  expect_filter(twoports_filter_from_names({"all", "straight"}), false, {"all", "straight"});
  expect_filter(twoports_filter_from_names({" straight"}), false, {" straight"});
  expect_filter(twoports_filter_from_names({}), false, {});
}

// A default verdict passes. A failure sums the five counts, here 2 + 1 = 3.
TEST(Operations, VerdictLine) {
  EXPECT_EQ(tessik_cli::verdict_line({}), "LVS PASSED");
  tessik_cli::LvsVerdict failed;
  failed.ok = false;
  failed.net_errors = 2;
  failed.open_errors = 1;
  EXPECT_EQ(tessik_cli::verdict_line(failed),
            "LVS FAILED: 3 error(s) (0 instance, 2 net, 0 port, 1 open, 0 short)");
}

// The command line's LVS setting texts: what each yields and which warnings
// it prints. `warned` lists the warnings in order.
using tessik_core::lvs::EquivalentPorts;
using tessik_core::lvs::Layer;
using tessik_core::lvs::LayerPair;
using Texts = std::vector<std::string>;

// Each text must be "layer,datatype" with optional spaces and sign, and each number must fit a
// 32-bit signed int. Every rejected text warns, in input order. No texts at all gives nullopt.
TEST(Operations, ShortLayerTexts) {
  struct Case {
    Texts texts;
    std::optional<std::vector<Layer>> layers;
    Texts warned;
  } cases[] = {
      {{}, std::nullopt, {}},
      {{"1,0", " 2 , +3 ", "-4,5"}, std::vector<Layer>{{1, 0}, {2, 3}, {-4, 5}}, {}},
      {{"2147483647,-2147483648"}, std::vector<Layer>{{2147483647, -2147483648}}, {}},
      // Every rejected text is named, also a bad number; the rest still counts.
      {{"1", "1,0,0", "x,0", "2147483648,0", "+-1,0", "1,", "7,7"},
       std::vector<Layer>{{7, 7}},
       {"Invalid layer format '1', expected 'layer,datatype'",
        "Invalid layer format '1,0,0', expected 'layer,datatype'",
        "Invalid layer format 'x,0', expected 'layer,datatype'",
        "Invalid layer format '2147483648,0', expected 'layer,datatype'",
        "Invalid layer format '+-1,0', expected 'layer,datatype'",
        "Invalid layer format '1,', expected 'layer,datatype'"}},
      // Only bad texts: an empty list, which still overrides the project file.
      {{"1"}, std::vector<Layer>{}, {"Invalid layer format '1', expected 'layer,datatype'"}},
  };
  for (const Case& c : cases) {
    Texts warnings;
    EXPECT_EQ(tessik_cli::short_layers_from_texts(c.texts, warnings), c.layers);
    EXPECT_EQ(warnings, c.warned);
  }
}

TEST(Operations, ConnectedLayerTexts) {
  Texts warnings;
  // Exactly one colon joining two layer texts is accepted; a missing or extra colon is rejected.
  EXPECT_EQ(tessik_cli::connected_layers_from_texts(
                {"1,0:2,0", " 3, 1 : 4 ,2", "1,0", "1,0:2", "1,0:2,0:3,0"}, warnings),
            (std::vector<LayerPair>{{{1, 0}, {2, 0}}, {{3, 1}, {4, 2}}}));
  EXPECT_EQ(warnings, (Texts{"Invalid connected-layers format '1,0', expected 'l1,d1:l2,d2'",
                             "Invalid connected-layers format '1,0:2', expected 'l1,d1:l2,d2'",
                             "Invalid connected-layers format '1,0:2,0:3,0', expected "
                             "'l1,d1:l2,d2'"}));
  EXPECT_EQ(tessik_cli::connected_layers_from_texts({}, warnings), std::nullopt);
}

// "auto" is trimmed but case-sensitive. A group splits at its first colon, so "a:b:c,d" gives the
// ports "b:c" and "d". Port names are trimmed, an empty port is kept, and each text stays its own
// group even for a repeated component. A group needs at least two ports.
TEST(Operations, EquivalentPortTexts) {
  const EquivalentPorts kAuto{EquivalentPorts::Auto{}};
  auto groups = [](tessik_core::lvs::EquivalentGroups g) {
    return EquivalentPorts{EquivalentPorts::Explicit{std::move(g)}};
  };
  struct Case {
    Texts texts;
    std::optional<EquivalentPorts> value;
    Texts warned;
  } cases[] = {
      {{}, std::nullopt, {}},
      {{"auto"}, kAuto, {}},
      {{" auto "}, kAuto, {}},
      {{"pad:e1,e2,e3", "pad : e1 , e2", "a:b:c,d", "mmi:o2,"},
       groups({{"pad", {"e1", "e2", "e3"}},
               {"pad", {"e1", "e2"}},
               {"a", {"b:c", "d"}},
               {"mmi", {"o2", ""}}}),
       {}},
      {{"AUTO", "pad:e1", "pad:"},
       groups({}),
       {"Invalid equivalent-ports value 'AUTO', expected 'auto' or 'component:port1,port2'",
        "Equivalent port group 'pad:e1' needs at least 2 ports",
        "Equivalent port group 'pad:' needs at least 2 ports"}},
  };
  for (const Case& c : cases) {
    Texts warnings;
    auto value = tessik_cli::equivalent_ports_from_texts(c.texts, warnings);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(warnings, c.warned);
  }
  // "auto" alongside any explicit group is an error, in either order.
  for (const Texts& texts : {Texts{"auto", "auto"}, Texts{"pad:e1,e2", " auto"}}) {
    Texts warnings;
    auto value = tessik_cli::equivalent_ports_from_texts(texts, warnings);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message,
              "--equivalent-ports auto cannot be combined with explicit groups");
  }
}

// The report name is the file stem. A path with no stem, like "dir/", and the non-text byte stem
// in the last case both fall back to "top".
TEST(Operations, ReportNameIsTheLayoutStem) {
  EXPECT_EQ(tessik_cli::report_name("dir/chip.gds"), "chip");
  EXPECT_EQ(tessik_cli::report_name("chip.v2.gds"), "chip.v2");
  EXPECT_EQ(tessik_cli::report_name("chip"), "chip");
  EXPECT_EQ(tessik_cli::report_name("dir/"), "top");
  EXPECT_EQ(tessik_cli::report_name("\xff\xfe.gds"), "top");
}

// Format names match exactly and are case-sensitive.
TEST(Operations, FormatNamesAreExact) {
  EXPECT_EQ(tessik_cli::output_format_named("json"), tessik_cli::OutputFormat::json);
  EXPECT_EQ(tessik_cli::output_format_named("YAML"), std::nullopt);
  EXPECT_EQ(tessik_cli::schema_format_named("pl"), tessik_cli::NetlistSchemaFormat::parlet);
  EXPECT_EQ(tessik_cli::schema_format_named("PL"), std::nullopt);
  EXPECT_EQ(tessik_cli::lvs_output_format_named("lyrdb"), tessik_cli::LvsOutputFormat::lyrdb);
}

}  // namespace
