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

void expect_filter(const RemoveTwoportsFilter& f, bool unrestricted, const Names& names) {
  EXPECT_EQ(f.unrestricted, unrestricted);
  if (!unrestricted) {
    EXPECT_EQ(f.components, names);
  }
}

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

TEST(Operations, TwoportsFilterFromNames) {
  expect_filter(twoports_filter_from_names({"ALL"}), true, {});
  expect_filter(twoports_filter_from_names({"all", "straight"}), false, {"all", "straight"});
  expect_filter(twoports_filter_from_names({" straight"}), false, {" straight"});
  expect_filter(twoports_filter_from_names({}), false, {});
}

TEST(Operations, VerdictLine) {
  EXPECT_EQ(tessik_cli::verdict_line({}), "LVS PASSED");
  tessik_cli::LvsVerdict failed;
  failed.ok = false;
  failed.net_errors = 2;
  failed.open_errors = 1;
  EXPECT_EQ(tessik_cli::verdict_line(failed),
            "LVS FAILED: 3 error(s) (0 instance, 2 net, 0 port, 1 open, 0 short)");
}

TEST(Operations, FormatNamesAreExact) {
  EXPECT_EQ(tessik_cli::output_format_named("json"), tessik_cli::OutputFormat::json);
  EXPECT_EQ(tessik_cli::output_format_named("YAML"), std::nullopt);
  EXPECT_EQ(tessik_cli::schema_format_named("pl"), tessik_cli::NetlistSchemaFormat::parlet);
  EXPECT_EQ(tessik_cli::schema_format_named("PL"), std::nullopt);
  EXPECT_EQ(tessik_cli::lvs_output_format_named("lyrdb"), tessik_cli::LvsOutputFormat::lyrdb);
}

}  // namespace
