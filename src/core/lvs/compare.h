// Connectivity comparison: the flat schematic netlist against the layout's
// extracted netlist, following layout connections through the two-port
// routing pieces that only the layout has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/extract/types.h"
#include "core/gds/gds_data.h"
#include "core/lvs/result.h"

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
// ports (from nets and top-level ports), its port count (by
// `instance_port_count`: the component's port list when the component is
// known, else its connected ports) and whether the schematic names it.
//
// Names are held as views into the layout netlist, which must outlive the
// graph and stay unchanged. Instances and ports are numbered; a trace keeps
// its visited set in stamped arrays owned by the graph, so a graph serves
// one trace at a time.
class ConnectivityGraph {
 public:
  ConnectivityGraph(const ExtractedNetlist& layout, const gds::ComponentPorts& component_ports,
                    const ExtractedNetlist& schematic);
  // The same with the layout's nets given end by end (compact, or with the
  // instance-table row of each end, which spares looking names up); `ends`
  // is read during construction only.
  ConnectivityGraph(const ExtractedNetlist& layout, const netlist::types::NetEnds& ends,
                    const gds::ComponentPorts& component_ports, const ExtractedNetlist& schematic);
  ~ConnectivityGraph();
  ConnectivityGraph(const ConnectivityGraph&) = delete;
  ConnectivityGraph& operator=(const ConnectivityGraph&) = delete;

  // A layout-only instance with exactly two ports: a routing piece that a
  // trace walks through.
  bool is_traversable(std::string_view instance) const;

  // Follows the partner of (instance, port) through routing pieces to the
  // first port that is not on one. Nothing when the port has no partner or a
  // routing piece on the way is connected on one side only. A loop of
  // routing pieces ends where it closes. Iterative; each port visited once.
  std::optional<TraceEnd> trace_path(std::string_view instance, std::string_view port) const;

  // The numbered tables, for the comparison.
  struct Tables;
  const Tables& tables() const { return *tables_; }

 private:
  std::unique_ptr<Tables> tables_;
};

// One open error per open port, in order.
std::vector<OpenError> open_errors_of(const std::vector<InstancePort>& open_ports);

// The raw comparison: instance, net, top-level port and open-port
// differences, routing pieces traced through and not reported as extra
// instances. `short_errors` is empty. Never fails.
LvsResult compare_with_opens(const ExtractedNetlist& schematic,
                             const netlist::types::ExtractionResult& layout,
                             const std::vector<InstancePort>& open_ports,
                             const gds::ComponentPorts& component_ports);

}  // namespace tessik_core::lvs
