// Layout connectivity: ports of placed cells are brought into the parent's
// coordinates, indexed on a nanometre grid, and paired when they coincide
// within the tolerance, face each other and agree in type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/extract/types.h"
#include "core/gds/gds_data.h"
#include "core/gds/transform.h"

namespace tessik_core::netlist::extractor {

using types::ExtractionResult;
using types::PlacedPort;
using types::Port;

// The raw ports of one cell placed with `t`, in micrometres, raw-port order.
std::vector<Port> transform_ports(const std::vector<gds::RawPort>& raw,
                                  const gds::PlacementTransform& t, double dbu);

struct PortGrid;  // the sorted cell keys behind an index (port_grid.h)

// Uniform grid over port positions in whole nanometres, with the side of a
// cell equal to the tolerance, so every port within the tolerance of a point
// is in the 3x3 block of cells around it. Immutable once built; copies share
// the grid.
class PortIndex {
 public:
  // `cell` is the tolerance in nanometres; cell sizes below 2 become 1.
  static PortIndex build(const std::vector<PlacedPort>& ports, int64_t cell);
  // The same over positions already in nanometres, one per port.
  static PortIndex from_positions(const std::vector<std::pair<int64_t, int64_t>>& positions,
                                  int64_t cell);
  // The same over `n` ports whose positions in nanometres `at` gives by
  // number (asked more than once per port).
  static PortIndex from_positions(size_t n,
                                  const std::function<std::pair<int64_t, int64_t>(size_t)>& at,
                                  int64_t cell);

  // Appends the indices of every port in the 3x3 block of cells around
  // (kx, ky), cell by cell (dx outer, dy inner), ascending within a cell.
  void candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const;

  int64_t cell_size() const;

 private:
  friend const PortGrid& grid_of(const PortIndex& index);
  std::shared_ptr<const PortGrid> grid_;
};

// Nets between facing, coincident ports of different instances, ordered by
// the lower port index, then candidate order.
std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance);

// The plain extraction: one level deep, the top cell's instances are leaves.
Result<tessik_netlist::ExtractedNetlist> extract_netlist_with_tolerance(const std::string& path,
                                                                        int64_t tolerance);

// The extraction for LVS: instances whose component is in `open_components`
// are opened and their contents extracted in place ("parent~child" names).
Result<ExtractionResult> extract_with_positions(
    const std::string& path, int64_t tolerance,
    const std::unordered_set<std::string>& open_components);

// Both entry points after loading. Without `keep_positions` the position
// tables and the open ports stay empty.
Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions);

}  // namespace tessik_core::netlist::extractor

namespace tessik_core::netlist {

// No port count: an instance whose component has no port list and that no
// net or top-level port names.
inline constexpr size_t kNoPortCount = SIZE_MAX;

// The one rule by which an instance's ports are counted, by the extraction,
// the comparison and the short detection alike: the size of its component's
// port list (`component_ports`, null when the component has none in the
// table), else the number of distinct port names in use, else no count.
inline size_t instance_port_count(const std::vector<std::string>* component_ports,
                                  size_t ports_in_use) {
  if (component_ports != nullptr) return component_ports->size();
  return ports_in_use > 0 ? ports_in_use : kNoPortCount;
}

// Ports per instance by `instance_port_count`, for every instance that has
// a count.
std::unordered_map<std::string, size_t> count_instance_ports(
    const tessik_netlist::ExtractedNetlist& netlist, const gds::parser::ComponentPorts& ports);

namespace output {
// The netlist as pretty JSON / block YAML; writer failures are
// serialization errors.
Result<std::string> to_json(const tessik_netlist::ExtractedNetlist& netlist);
Result<std::string> to_yaml(const tessik_netlist::ExtractedNetlist& netlist);
}  // namespace output

}  // namespace tessik_core::netlist
