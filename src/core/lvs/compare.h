// Connectivity comparison: the flat schematic netlist against the layout's
// extracted netlist, following layout connections through the two-port
// routing pieces that only the layout has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gds/gds_data.h"
#include "core/lvs/result.h"
#include "core/netlist/types.h"

namespace tessik_core::lvs {

// Where a trace ends, and the routing pieces it walked through (each once,
// in walking order).
struct TraceEnd {
  InstancePort end;
  std::vector<std::string> through;
  friend bool operator==(const TraceEnd&, const TraceEnd&) = default;
};

// The layout connectivity of one comparison: each connected port's partner
// (a later net replaces an earlier partner), every instance's connected
// ports (from nets and top-level ports), its port count (the component's
// port list when the component is known, else its connected ports; the
// count `count_instance_ports` gives) and whether the schematic names it.
//
// Instance and port names are held as views into the layout netlist, which
// must outlive the graph and stay unchanged. Ports are numbered per
// instance, sorted by name. A trace keeps its visited set in stamped arrays
// owned by the graph, so a graph serves one trace at a time.
class ConnectivityGraph {
 public:
  ConnectivityGraph(const ExtractedNetlist& layout, const gds::ComponentPorts& component_ports,
                    const ExtractedNetlist& schematic);

  // A layout-only instance with exactly two ports: a routing piece that a
  // trace walks through.
  bool is_traversable(std::string_view instance) const;

  // Follows the partner of (instance, port) through routing pieces to the
  // first port that is not on one. Nothing when the port has no partner or a
  // routing piece on the way is connected on one side only. A loop of
  // routing pieces ends where it closes. Iterative; each port visited once.
  std::optional<TraceEnd> trace_path(std::string_view instance, std::string_view port) const;

  static constexpr uint32_t kNone = UINT32_MAX;

  // Numbered forms for the comparison itself.
  uint32_t instance_id(std::string_view instance) const;
  uint32_t port_id(uint32_t instance, std::string_view port) const;
  uint32_t port_id(std::string_view instance, std::string_view port) const {
    const uint32_t i = instance_id(instance);
    return i == kNone ? kNone : port_id(i, port);
  }
  size_t instance_count() const { return instance_names_.size(); }
  bool traversable(uint32_t instance) const { return traversable_[instance] != 0; }
  bool in_schematic(uint32_t instance) const { return in_schematic_[instance] != 0; }
  uint32_t instance_of(uint32_t port) const { return port_instance_[port]; }
  std::string_view instance_name(uint32_t instance) const { return instance_names_[instance]; }
  std::string_view port_name(uint32_t port) const { return port_names_[port]; }
  // The end port of the trace from `start`, kNone when it fails; `through`
  // receives the instances walked through.
  uint32_t trace(uint32_t start, std::vector<uint32_t>& through) const;

 private:
  uint32_t intern_instance(std::string_view name);

  std::unordered_map<std::string_view, uint32_t> instance_ids_;
  std::vector<std::string_view> instance_names_;
  std::vector<uint8_t> traversable_;
  std::vector<uint8_t> in_schematic_;
  // Connected ports of instance i: port ids port_begin_[i] .. port_begin_[i + 1].
  std::vector<uint32_t> port_begin_;
  std::vector<std::string_view> port_names_;
  std::vector<uint32_t> port_instance_;
  std::vector<uint32_t> partner_;
  // Trace scratch: a port or instance is in this trace's visited set when
  // its stamp equals the trace's.
  mutable std::vector<uint32_t> port_stamp_;
  mutable std::vector<uint32_t> instance_stamp_;
  mutable uint32_t stamp_ = 0;
};

// The raw comparison: instance, net, top-level port and open-port
// differences, routing pieces traced through and not reported as extra
// instances. `short_errors` is empty. Never fails.
LvsResult compare_with_opens(const ExtractedNetlist& schematic,
                             const netlist::types::ExtractionResult& layout,
                             const std::vector<InstancePort>& open_ports,
                             const gds::ComponentPorts& component_ports);

}  // namespace tessik_core::lvs
