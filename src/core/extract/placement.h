// From leaves to records: the instance table, the placed ports, and the top
// and open ports once the nets are known.
#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/extract/extractor.h"
#include "core/extract/match.h"
#include "core/extract/walker.h"

namespace tessik_core::netlist::extractor {

// The instance table: each leaf's name and component in walk order, a later
// leaf of an earlier name replacing its component in place; with `keep`, the
// leaf origins in micrometres as well. position[k] is leaf k's row in the
// table. `duplicate_keys` is set when a repeated name has ports. True when two
// leaves share a name. The origins go to instance_origins, by row.
bool place_instances(const Walk& walk, bool keep, double dbu, ExtractionResult& out,
                     std::vector<uint32_t>& position, bool& duplicate_keys);

// The placed ports of every leaf in walk order, raw-port order within a leaf,
// numbered by leaf (PortRec::inst). `duplicate_keys` is set when a cell
// repeats a port name.
void place_ports(const Walk& walk, double dbu, std::vector<PortRec>& recs, bool& duplicate_keys);

// The placed ports' positions, in placed-port order, once PortRec::inst
// numbers instance-table rows (`out` starts empty). Two placed ports of one
// key give two rows: merge_duplicates follows when names or ports repeat.
void record_port_positions(const std::vector<PortRec>& recs,
                           const tessik_netlist::InstanceTable& instances, double dbu,
                           types::PortPositions& out);

// A placed port's position in whole nanometres, for the index.
inline std::pair<int64_t, int64_t> nm_position(const PortRec& r) {
  return {gds::round_to_i64(r.x * 1000.0), gds::round_to_i64(r.y * 1000.0)};
}

// The (instance, port) pair of a placed port, once recs number table rows.
struct PortNames {
  const tessik_netlist::InstanceTable& instances;
  const std::vector<PortRec>& recs;

  pl_netlist::InstancePort operator()(uint32_t i) const {
    return {instances.nth(recs[i].inst)->first, recs[i].raw->name};
  }
};

// Answers "is this placed port's (instance, port) pair among these ports?".
// By placed-port marks when no two placed ports share a pair, else by names.
class UsedPorts {
 public:
  UsedPorts(const std::vector<PortRec>& recs, bool by_name);
  void add(uint32_t i);
  bool contains(uint32_t i) const;

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uint32_t, std::string_view>& k) const noexcept;
  };
  const std::vector<PortRec>& recs_;
  bool by_name_;
  std::vector<uint8_t> marks_;
  std::unordered_set<std::pair<uint32_t, std::string_view>, KeyHash> keys_;
};

// Top ports: each raw port of the top cell, untransformed, names the last
// placed port in candidate order within the window around it that no net
// uses (`connected`); a name given twice keeps its first position and takes
// the later choice. Fills `table`, which starts empty; returns, per row of
// the table, the placed port that row names.
std::vector<uint32_t> find_top_ports(
    const std::vector<gds::RawPort>& top_raw, const std::vector<PortRec>& recs,
    const PortIndex& index, double dbu, const UsedPorts& connected, int64_t tolerance,
    const PortNames& names, tsl::ordered_map<std::string, pl_netlist::InstancePort>& table);

// Open ports: placed ports, in order, that are neither an end of a net
// (`used`) nor named by a top port (`top_choices`, from find_top_ports).
std::vector<pl_netlist::InstancePort> find_open_ports(const std::vector<PortRec>& recs,
                                                      const std::vector<uint32_t>& top_choices,
                                                      UsedPorts& used, const PortNames& names);

}  // namespace tessik_core::netlist::extractor
