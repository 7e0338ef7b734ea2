// libFuzzer target: tessik-netlist text, as YAML or as JSON (the first byte
// decides). Reading may fail with a ParseError; a record that reads is
// written as YAML and JSON and reads back equal from both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netlist/extracted_netlist.h"
#include "support/fuzz_seeds.h"

using tessik_netlist::ExtractedNetlist;

std::vector<FuzzSeed> fuzz_seeds() {
  return {
      {"netlist.yml",
       "yinstances:\n  s1: straight\n  m1<0.1>: mmi\nnets:\n- p1: s1,o2\n  p2: m1<0.1>,o1\n"
       "- ['a,o1', ',']\nports:\n  o1: s1,o1\n"},
      {"list.yml", "y[{a: b}, [{p1: 'a,o1', p2: 'b,o2'}], {in: 'a,o1'}]\n"},
      {"netlist.json", R"(j{"instances": {"a": "b"}, "nets": [{"p1": "a,o1", "p2": "b , o2"}],)"
                       R"( "ports": {"o1": "a,o1"}, "other": [1, {"x": null}]})"},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto n =
      (data[0] & 1) != 0 ? ExtractedNetlist::from_yaml(text) : ExtractedNetlist::from_json(text);
  if (!n.ok()) {
    if (n.error().kind != tessik_core::TessikError::Kind::ParseError) fuzz_fail();
    return 0;
  }
  auto yaml = n->to_yaml();
  auto json = n->to_json();
  if (!yaml.ok() || !json.ok()) fuzz_fail();
  auto from_yaml = ExtractedNetlist::from_yaml(*yaml);
  auto from_json = ExtractedNetlist::from_json(*json);
  if (!from_yaml.ok() || !from_json.ok() || *from_yaml != *n || *from_json != *n) fuzz_fail();
  return 0;
}
