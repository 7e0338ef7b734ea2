// libFuzzer target: the lyrdb filters. The input's first line holds category
// paths separated by ",", the rest is the document. The path filters must
// agree with the predicate filter given the same decisions, keeping every
// item returns the document unchanged, and nothing ever grows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/filter.h"
#include "support/fuzz_seeds.h"

using namespace tessik_rdb;

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string item =
      "  <item>\n   <tags/>\n   <category>'LVS.net.missing_in_layout'</category>\n"
      "   <cell>top</cell>\n   <visited>false</visited>\n   <multiplicity>1</multiplicity>\n"
      "   <values>\n    <value>text: 'a,o1 &lt;-&gt; b,o2'</value>\n   </values>\n  </item>\n";
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<report-database>\n "
      "<description>LVS</description>\n"
      " <categories>\n  <category>\n   <name>LVS</name>\n  </category>\n </categories>\n"
      " <cells>\n  <cell>\n   <name>top</name>\n  </cell>\n </cells>\n <items>\n" +
      item +
      "  <item>\n   <category>'LVS.short'</category>\n   <cell>top</cell>\n  </item>\n"
      "  <item>\n   <category>LVS.network</category>\n  </item>\n" +
      " </items>\n</report-database>\n";
  return {{"net.rdb", "LVS.net\n" + doc},
          {"two.rdb", "LVS.short,LVS\n" + doc},
          {"none.rdb", "\n" + doc}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view first = input.substr(0, nl);
  const std::string_view xml =
      nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  std::vector<std::string> paths;
  for (size_t start = 0; !first.empty();) {
    const size_t comma = first.find(',', start);
    paths.emplace_back(first.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  auto matches = [&](std::string_view category) {
    for (const std::string& p : paths) {
      if (category_path_matches(p, category)) return true;
    }
    return false;
  };
  const std::string included = include_from_rdb(xml, paths);
  const std::string excluded = exclude_from_rdb(xml, paths);
  if (included.size() > xml.size() || excluded.size() > xml.size()) fuzz_fail();
  auto by_include = filter_rdb(xml, [&](std::string_view c) {
    return matches(c) ? FilterDecision::Keep : FilterDecision::Drop;
  });
  auto by_exclude = filter_rdb(xml, [&](std::string_view c) {
    return matches(c) ? FilterDecision::Drop : FilterDecision::Keep;
  });
  auto all = filter_rdb(xml, [](std::string_view) { return FilterDecision::Keep; });
  if (!by_include || !by_exclude || !all) fuzz_fail();
  if (*by_include != included || *by_exclude != excluded || *all != xml) fuzz_fail();
  // The first Error ends the call without a text, and the predicate is not
  // asked again.
  int calls = 0;
  auto stopped = filter_rdb(xml, [&](std::string_view) {
    ++calls;
    return FilterDecision::Error;
  });
  if (calls > 1 || stopped.has_value() == (calls == 1)) fuzz_fail();
  if (calls == 0 && *stopped != xml) fuzz_fail();
  return 0;
}
