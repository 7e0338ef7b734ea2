// The Parlet schematic netlist model: one component's instances,
// connections, routes, nets, ports, placements and unknown top-level keys,
// and its reading from YAML/JSON text and writing to YAML and JSON.
//
// Maps whose order reaches an output are insertion-ordered (tsl::ordered_map
// over a std::vector: O(1) lookup, inserting an existing key replaces the
// value and keeps its position). Free-form data is a generic `Value`.
#pragma once

#include <tsl/ordered_map.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "schematic/value.h"

namespace pl_netlist {

// Insertion-ordered map (vector storage: compact for the many small maps).
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
using OrderedMap =
    tsl::ordered_map<K, V, Hash, Eq, std::allocator<std::pair<K, V>>, std::vector<std::pair<K, V>>>;

// Insertion-ordered map keyed by text, with string_view lookups.
template <class V>
using StringMap = OrderedMap<std::string, V, StringHash, std::equal_to<>>;

// One port of one instance; text form "instance,port" everywhere.
struct InstancePort {
  std::string instance;
  std::string port;

  // "instance,port".
  std::string to_string() const;

  // Splits at the first comma and trims Unicode white space from both pieces
  // (empty pieces are fine). Text without a comma is a ParseError whose text
  // is "Invalid InstancePort format: '{text}' (expected 'instance,port')".
  static tessik_core::Result<InstancePort> parse(std::string_view text);

  friend bool operator==(const InstancePort&, const InstancePort&) = default;
  friend auto operator<=>(const InstancePort&, const InstancePort&) = default;
};

std::ostream& operator<<(std::ostream& os, const InstancePort& p);

// The message of a failed InstancePort parse.
std::string invalid_instance_port_message(std::string_view text);

}  // namespace pl_netlist

template <>
struct std::hash<pl_netlist::InstancePort> {
  size_t operator()(const pl_netlist::InstancePort& p) const noexcept {
    return pl_netlist::hash_combine(std::hash<std::string_view>{}(p.instance),
                                    std::hash<std::string_view>{}(p.port));
  }
};

namespace pl_netlist {

// One two-terminal connection. Absent ends are empty ports (written ",").
struct Net {
  InstancePort p1;
  InstancePort p2;

  friend bool operator==(const Net&, const Net&) = default;
};

// A regular array of copies of one instance. Pitches are 32-bit and written
// back in the shortest decimal form of their 32-bit value.
struct Array {
  uint64_t columns = 1;
  uint64_t rows = 1;
  float column_pitch = 0.0f;
  float row_pitch = 0.0f;

  friend bool operator==(const Array&, const Array&) = default;
};

// Settings of instances and bundles: text -> generic value.
using Settings = StringMap<Value>;

// One placed instance of a component.
struct Instance {
  std::string component;
  Settings settings;  // kept sorted by key when read (generic-value rule)
  std::optional<Array> array;
  bool virtual_ = false;  // serialised key "virtual"

  friend bool operator==(const Instance&, const Instance&) = default;
};

using PortMap = OrderedMap<InstancePort, InstancePort>;

// "route_bundle".
std::string default_routing_strategy();

// A routed bundle of connections (a route).
struct Bundle {
  PortMap links;
  std::string routing_strategy = default_routing_strategy();
  Settings settings;  // input order

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

using Placement = StringMap<Value>;

// The netlist of one component; members in their write order.
struct Netlist {
  StringMap<Instance> instances;
  PortMap connections;
  StringMap<Bundle> routes;
  std::vector<Net> nets;
  StringMap<InstancePort> ports;
  StringMap<Placement> placements;
  StringMap<Value> extra;  // every other top-level key, in input order

  friend bool operator==(const Netlist&, const Netlist&) = default;
};

// Component name -> netlist; the first component is the default top.
using RecursiveNetlist = StringMap<Netlist>;

// ---------------------------------------------------------------------------
// Reading. Errors are TessikError::parse(message) where the message is the
// reader's text (YAML messages end with " at line L column C"). Bad input
// never crashes: nesting deeper than kMaxNestingDepth, YAML aliases, invalid
// UTF-8, NUL bytes outside JSON strings and multi-document streams are
// errors. YAML and JSON follow the same rules: a null (in YAML also an empty
// value) is never read as an empty mapping, list or text. An array pitch that
// is no finite 32-bit float is an error naming the instance, and so are arrays
// that together place more than 2^22 + (document bytes / 16) elements.

inline constexpr int kMaxNestingDepth = 256;

tessik_core::Result<Netlist> netlist_from_yaml(std::string_view text);
tessik_core::Result<Netlist> netlist_from_json(std::string_view text);

// A mapping from component name to netlist. The component hierarchy is
// checked as well: a component that contains itself, directly or through
// other components, is rejected (see check_hierarchy).
tessik_core::Result<RecursiveNetlist> schematic_from_yaml(std::string_view text);
tessik_core::Result<RecursiveNetlist> schematic_from_json(std::string_view text);

// A generic value from YAML or JSON text (tests and tools).
tessik_core::Result<Value> value_from_yaml(std::string_view text);
tessik_core::Result<Value> value_from_json(std::string_view text);

// True when the JSON text is an object whose first key (in document order)
// is one of "instances", "connections", "routes", "nets", "ports",
// "placements": the JSON counterpart of the first-line rule of
// is_flat_netlist. False for anything else, including bad JSON.
bool json_is_flat_netlist(std::string_view text);

// The component a recursive schematic describes as a whole: the first one
// that no other component instantiates (netlist writers sort their keys, so
// the top need not come first); the first one when every component is
// instantiated by another; end() when empty. O(instances).
RecursiveNetlist::const_iterator default_top(const RecursiveNetlist& schematic);

// Rejects a schematic whose component hierarchy has a cycle (an instance of a
// component that contains, directly or through others, the component itself)
// with a ParseError naming the component and the cycle. Iterative: O(number
// of components + instances), no recursion.
tessik_core::Status check_hierarchy(const RecursiveNetlist& schematic);

// ---------------------------------------------------------------------------
// Writing. Failures are TessikError::serialization(writer message), e.g. for
// text that is not valid UTF-8.

enum class JsonStyle { pretty, compact };

tessik_core::Result<std::string> netlist_to_yaml(const Netlist& netlist);
tessik_core::Result<std::string> netlist_to_json(const Netlist& netlist,
                                                 JsonStyle style = JsonStyle::pretty);
tessik_core::Result<std::string> schematic_to_yaml(const RecursiveNetlist& schematic);
tessik_core::Result<std::string> schematic_to_json(const RecursiveNetlist& schematic,
                                                   JsonStyle style = JsonStyle::pretty);
tessik_core::Result<std::string> value_to_yaml(const Value& value);
tessik_core::Result<std::string> value_to_json(const Value& value,
                                               JsonStyle style = JsonStyle::pretty);

}  // namespace pl_netlist

template <>
struct std::hash<pl_netlist::Net> {
  size_t operator()(const pl_netlist::Net& n) const noexcept {
    return pl_netlist::hash_combine(std::hash<pl_netlist::InstancePort>{}(n.p1),
                                    std::hash<pl_netlist::InstancePort>{}(n.p2));
  }
};
