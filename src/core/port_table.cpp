#include "core/port_table.h"

#include <nlohmann/json.hpp>

#include "base/yaml_writer.h"
#include "core/sorted_entries.h"

namespace tessik_core {

Result<std::string> port_table_to_yaml(const gds::parser::ComponentPorts& table) {
  pl_netlist::YamlWriter w;
  w.begin_map();
  for (const auto* e : sorted_entries(table)) {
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
