// libFuzzer target: schematic text, as YAML or as JSON (the first byte
// decides), read as a recursive schematic and as one netlist, then converted,
// flattened and simplified the ways convert and simplify do it. Reading may
// fail with a ParseError; whatever reads is written back as YAML and JSON,
// and what is written reads again and writes the same text: the writers never
// produce what the readers refuse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netlist/convert.h"
#include "netlist/extracted_netlist.h"
#include "netlist/flatten.h"
#include "netlist/simplify.h"
#include "schematic/netlist.h"
#include "support/fuzz_seeds.h"
#include "support/schematic_bounds.h"

using namespace pl_netlist;
using tessik_netlist::ExtractedNetlist;

namespace {

// Leaf instances beyond which flattening is skipped.
constexpr uint64_t kMaxLeaves = 1 << 16;

template <class T>
using Writer = tessik_core::Result<std::string> (*)(const T&);
template <class T>
using Reader = tessik_core::Result<T> (*)(std::string_view);

// Writes `value` with both writers; each text reads back (with the matching
// reader) to a value that writes the same text again.
template <class T>
void check_written(const T& value, Writer<T> write_yaml, Writer<T> write_json, Reader<T> read_yaml,
                   Reader<T> read_json) {
  auto yaml = write_yaml(value);
  auto json = write_json(value);
  if (!yaml.ok() || !json.ok()) fuzz_fail();
  auto again_yaml = read_yaml(*yaml);
  auto again_json = read_json(*json);
  if (!again_yaml.ok() || !again_json.ok()) fuzz_fail();
  if (write_yaml(*again_yaml).value() != *yaml) fuzz_fail();
  if (write_json(*again_json).value() != *json) fuzz_fail();
}

tessik_core::Result<std::string> schematic_yaml(const RecursiveNetlist& s) {
  return schematic_to_yaml(s);
}
tessik_core::Result<std::string> schematic_json(const RecursiveNetlist& s) {
  return schematic_to_json(s);
}
tessik_core::Result<std::string> netlist_yaml(const Netlist& n) { return netlist_to_yaml(n); }
tessik_core::Result<std::string> netlist_json(const Netlist& n) { return netlist_to_json(n); }
tessik_core::Result<std::string> extracted_yaml(const ExtractedNetlist& n) { return n.to_yaml(); }
tessik_core::Result<std::string> extracted_json(const ExtractedNetlist& n) { return n.to_json(); }

tessik_core::Result<RecursiveNetlist> schematic_yaml_read(std::string_view t) {
  return schematic_from_yaml(t);
}
tessik_core::Result<RecursiveNetlist> schematic_json_read(std::string_view t) {
  return schematic_from_json(t);
}
tessik_core::Result<Netlist> netlist_yaml_read(std::string_view t) { return netlist_from_yaml(t); }
tessik_core::Result<Netlist> netlist_json_read(std::string_view t) { return netlist_from_json(t); }

void check_schematic(const RecursiveNetlist& s) {
  check_written<RecursiveNetlist>(s, schematic_yaml, schematic_json, schematic_yaml_read,
                                  schematic_json_read);
}
void check_netlist(const Netlist& n) {
  check_written<Netlist>(n, netlist_yaml, netlist_json, netlist_yaml_read, netlist_json_read);
}
void check_extracted(const ExtractedNetlist& n) {
  check_written<ExtractedNetlist>(n, extracted_yaml, extracted_json, ExtractedNetlist::from_yaml,
                                  ExtractedNetlist::from_json);
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string flat =
      "instances:\n"
      "  s1: {component: straight, settings: {length: 10, width: 0.5}}\n"
      "  b1: bend_euler\n"
      "  m1: {component: mmi1x2, array: {columns: 2, rows: 1, column_pitch: 10.5}, virtual: true}\n"
      "connections:\n  s1,o2: b1,o1\n"
      "routes:\n  r1: {links: {'b1,o2': 'm1<0.0>,o1'}, routing_strategy: route_bundle}\n"
      "nets:\n  - {p1: 's1,o1', p2: 'm1<1.0>,o2'}\n  - ['a,b', 'c , d']\n"
      "ports:\n  o1: s1,o1\n"
      "placements:\n  s1: {x: 1.5, y: -2, rotation: 90, mirror: false}\n"
      "name: flat\nwarnings: ~\n";
  const std::string recursive =
      "top:\n"
      "  instances: {sub1: sub, sub2: sub, s: straight}\n"
      "  connections: {'sub1,o2': 'sub2,o1'}\n"
      "  nets: [{p1: 'sub2,o2', p2: 's,o1'}]\n"
      "  ports: {in: 'sub1,o1', out: 's,o2'}\n"
      "sub:\n"
      "  instances: {w: {component: straight, array: [2, 1, 5.0, 0]}, b: bend_euler}\n"
      "  connections: {'w<0.0>,o2': 'b,o1'}\n"
      "  ports: {o1: 'w<0.0>,o1', o2: 'b,o2'}\n";
  const std::string json =
      R"({"top": {"instances": {"a": "straight", "b": {"component": "bend", "settings": )"
      R"({"r": 5.5, "tags": ["x", null, true, 18446744073709551615, -1]}}},)"
      R"( "connections": {"a,o2": "b,o1"}, "ports": {"o1": "a,o1"}, "_extra": 1}})";
  // Seeds that do not read would start the fuzzer outside the format.
  if (!netlist_from_yaml(flat).ok() || !schematic_from_yaml(recursive).ok() ||
      !schematic_from_json(json).ok()) {
    fuzz_fail();
  }
  return {{"flat.yml", "y" + flat},
          {"recursive.yml", "y" + recursive},
          {"schematic.json", "j" + json},
          {"flat.json", "j" + netlist_to_json(netlist_from_yaml(flat).value()).value()}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool yaml = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto filter = tessik_netlist::RemoveTwoportsFilter::all();

  // One netlist: the flat-file road of convert and simplify.
  auto flat = yaml ? netlist_from_yaml(text) : netlist_from_json(text);
  if (!flat.ok() && flat.error().kind != tessik_core::TessikError::Kind::ParseError) fuzz_fail();
  if (flat.ok()) {
    check_netlist(*flat);
    uint64_t n = 0;
    for (const auto& [name, inst] : flat->instances) {
      n = std::min(n + instance_elements(inst, kMaxLeaves), kMaxLeaves + 1);
    }
    if (n <= kMaxLeaves) {
      const ExtractedNetlist converted = tessik_netlist::extracted_from_netlist(*flat);
      check_extracted(converted);
      check_extracted(tessik_netlist::remove_twoports(converted, filter));
      const Netlist simplified = tessik_netlist::simplify_pl_netlist(*flat, filter);
      check_netlist(simplified);
    }
  }

  // A recursive schematic: flattened from its first component, simplified
  // per component, and the Parlet output of a flattening simplify.
  auto schematic = yaml ? schematic_from_yaml(text) : schematic_from_json(text);
  if (!schematic.ok()) {
    if (schematic.error().kind != tessik_core::TessikError::Kind::ParseError) fuzz_fail();
    return 0;
  }
  check_schematic(*schematic);
  const RecursiveNetlist per_component =
      tessik_netlist::simplify_recursive_netlist(*schematic, filter);
  check_schematic(per_component);
  if (schematic->empty()) return 0;
  const std::string top = schematic->begin()->first;
  if (schematic_leaves(*schematic, top, kMaxLeaves) > kMaxLeaves) return 0;
  ExtractedNetlist flattened = tessik_netlist::flatten_recursive(*schematic, top);
  check_extracted(flattened);
  check_extracted(tessik_netlist::remove_twoports(flattened, filter));
  Netlist parlet = tessik_netlist::netlist_from_extracted(std::move(flattened));
  tessik_netlist::patch_settings(parlet.instances, *schematic, top);
  const Netlist simplified = tessik_netlist::simplify_pl_netlist(parlet, filter);
  check_netlist(simplified);
  return 0;
}
