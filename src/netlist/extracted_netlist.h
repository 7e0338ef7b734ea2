// The tessik-netlist: instance name -> component name, two-terminal
// nets and external ports, nothing else. Layout extraction and schematic
// flattening both produce it; the comparison consumes two. Also the terminal
// references `InstancePortRef` / `InstancePorts` that comparison and reports
// use.
#pragma once

#include <tsl/ordered_map.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "netlist/instance_table.h"
#include "schematic/netlist.h"

namespace tessik_netlist {

struct ExtractedNetlist {
  InstanceTable instances;
  std::vector<pl_netlist::Net> nets;
  tsl::ordered_map<std::string, pl_netlist::InstancePort> ports;

  // Pretty JSON (two-space indentation) / block YAML with the non-empty
  // members in the order instances, nets, ports (an empty netlist is an empty
  // mapping). Writer failures are TessikError::serialization(message).
  tessik_core::Result<std::string> to_json() const;
  tessik_core::Result<std::string> to_yaml() const;
  // Compact JSON, same keys.
  tessik_core::Result<std::string> to_json_compact() const;

  // Reading: a mapping (or a list of up to three values in the order
  // instances, nets, ports); each key optional; other keys ignored; a key
  // given twice is "duplicate field `{}`"; another type is an "invalid type"
  // error expecting "struct ExtractedNetlist". Errors are ParseError(message).
  static tessik_core::Result<ExtractedNetlist> from_yaml(std::string_view text);
  static tessik_core::Result<ExtractedNetlist> from_json(std::string_view text);

  friend bool operator==(const ExtractedNetlist&, const ExtractedNetlist&) = default;
};

// Several ports of one instance treated as one terminal.
struct InstancePorts {
  std::string instance;
  std::vector<std::string> ports;

  // "instance,{p1,p2}".
  std::string to_string() const;

  friend bool operator==(const InstancePorts&, const InstancePorts&) = default;
};

// A reference to one terminal: a single port or a group of equivalent ports.
struct InstancePortRef {
  using Single = pl_netlist::InstancePort;
  using Multiple = InstancePorts;

  std::variant<Single, Multiple> value;

  InstancePortRef() = default;
  InstancePortRef(Single s) : value(std::move(s)) {}    // NOLINT
  InstancePortRef(Multiple m) : value(std::move(m)) {}  // NOLINT

  // One port: Single; none or several: Multiple (ports in the given order,
  // so no ports display as "instance,{}"). Never fails.
  static InstancePortRef from_group(std::string instance, std::vector<std::string> ports);

  bool is_single() const { return value.index() == 0; }
  bool is_multiple() const { return value.index() == 1; }
  const Single& single() const { return std::get<0>(value); }
  const Multiple& multiple() const { return std::get<1>(value); }
  const std::string& instance() const {
    return is_single() ? single().instance : multiple().instance;
  }

  // "instance,port" or "instance,{p1,p2}".
  std::string to_string() const;

  friend bool operator==(const InstancePortRef&, const InstancePortRef&) = default;
};

std::ostream& operator<<(std::ostream& os, const InstancePorts& p);
std::ostream& operator<<(std::ostream& os, const InstancePortRef& r);

}  // namespace tessik_netlist

template <>
struct std::hash<tessik_netlist::InstancePorts> {
  size_t operator()(const tessik_netlist::InstancePorts& p) const noexcept;
};

template <>
struct std::hash<tessik_netlist::InstancePortRef> {
  size_t operator()(const tessik_netlist::InstancePortRef& r) const noexcept;
};
