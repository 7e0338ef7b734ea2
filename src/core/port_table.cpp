#include "core/port_table.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "schematic/yaml_writer.h"

namespace tessik_core {

namespace {

std::vector<const gds::parser::ComponentPorts::value_type*> sorted(
    const gds::parser::ComponentPorts& table) {
  std::vector<const gds::parser::ComponentPorts::value_type*> entries;
  entries.reserve(table.size());
  for (const auto& e : table) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace

Result<std::string> port_table_to_yaml(const gds::parser::ComponentPorts& table) {
  pl_netlist::YamlWriter w;
  w.begin_map();
  for (const auto* e : sorted(table)) {
    w.str(e->first);
    w.begin_seq();
    for (const auto& port : e->second) w.str(port);
    w.end_seq();
  }
  w.end_map();
  std::string out, err;
  if (!w.finish(out, err)) return TessikError::serialization(err);
  return out;
}

Result<std::string> port_table_to_json(const gds::parser::ComponentPorts& table) {
  // Object keys in sorted order: nlohmann's default object is a sorted map.
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [component, ports] : table) doc[component] = ports;
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    // Invalid UTF-8 in a name read from the layout.
    return TessikError::serialization(e.what());
  }
}

}  // namespace tessik_core
