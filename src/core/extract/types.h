// Records of the layout extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/extract/port_positions.h"
#include "core/gds/gds_data.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_core::netlist::types {

// (instance name, port)
using PlacedPort = std::pair<std::string, Port>;

struct ExtractionResult {
  tessik_netlist::ExtractedNetlist netlist;
  // Instance ports neither connected nor exposed, in placed-port order.
  std::vector<pl_netlist::InstancePort> open_ports;
  gds::GdsData gds;
  PortPositions port_positions;
  // With positions kept: each instance's origin in micrometres, by
  // instance-table row (a later leaf of a name giving its origin); no copy
  // of the names. Code that renames the table carries them along.
  std::vector<std::pair<double, double>> instance_origins;
  // With positions kept: the row in `netlist.instances` of each net end, two
  // per net in net order, so that the LVS stages find net ends without
  // hashing their names. Code that renames or reorders the instance table
  // or the nets keeps it current or clears it; empty means "not known".
  std::vector<uint32_t> net_rows;
  // Compact nets: when not empty, `netlist.nets` is empty and the nets are
  // these ids of `port_names`, one per end beside `net_rows`. A million nets
  // take some 15 MB so, against some 180 MB as records.
  std::vector<uint32_t> net_ports;
  std::vector<std::string> port_names;

  // With ExtractOptions::check_widths: the nets (by index) whose two ports
  // both have a width and whose widths differ by more than 1 nm.
  struct WidthMismatch {
    uint32_t net;
    double width1;  // micrometres, of the net's first and second end
    double width2;
    friend bool operator==(const WidthMismatch&, const WidthMismatch&) = default;
  };
  std::vector<WidthMismatch> width_mismatches;

  // The origin of the instance named `name`, when origins were kept.
  std::optional<std::pair<double, double>> instance_origin(std::string_view name) const;

  bool compact_nets() const { return !net_ports.empty(); }
  // Spells compact nets out into `netlist.nets` (rows stay); nothing to do
  // for nets kept as records.
  void expand_nets();
};

// The layout's nets end by end, in either form: end 2n is net n's first
// port, end 2n + 1 its second. Views into the records it was made from.
class NetEnds {
 public:
  static constexpr uint32_t kNoRow = UINT32_MAX;

  // Nets kept as records, with their rows when `rows` has one per end.
  explicit NetEnds(const tessik_netlist::ExtractedNetlist& netlist,
                   const std::vector<uint32_t>* rows = nullptr)
      : netlist_(&netlist),
        rows_(rows && rows->size() == 2 * netlist.nets.size() ? rows : nullptr) {}
  explicit NetEnds(const ExtractionResult& r)
      : netlist_(&r.netlist),
        rows_(r.compact_nets() || r.net_rows.size() == 2 * r.netlist.nets.size() ? &r.net_rows
                                                                                 : nullptr),
        ports_(r.compact_nets() ? &r.net_ports : nullptr),
        port_names_(&r.port_names) {}

  size_t size() const { return ports_ ? ports_->size() : 2 * netlist_->nets.size(); }
  size_t nets() const { return size() / 2; }
  std::string_view instance(size_t end) const {
    if (!ports_) return record(end).instance;
    const uint32_t r = row(end);
    return r == kNoRow ? std::string_view() : std::string_view(netlist_->instances.nth(r)->first);
  }
  std::string_view port(size_t end) const {
    if (!ports_) return record(end).port;
    const uint32_t id = port_name_id(end);
    return id != kNoName ? std::string_view((*port_names_)[id]) : std::string_view();
  }
  // Compact ends name their ports by an id into a short list of names:
  // the id of the end's port name there, kNoName for ends kept as records
  // (or an id past the list, whose name reads as empty).
  static constexpr uint32_t kNoName = UINT32_MAX;
  uint32_t port_name_id(size_t end) const {
    if (!ports_) return kNoName;
    const uint32_t id = (*ports_)[end];
    return id < port_names_->size() ? id : kNoName;
  }
  size_t port_name_count() const { return ports_ ? port_names_->size() : 0; }
  // The end's row in the instance table, kNoRow when not known.
  uint32_t row(size_t end) const {
    if (!rows_ || end >= rows_->size()) return kNoRow;
    const uint32_t r = (*rows_)[end];
    return r < netlist_->instances.size() ? r : kNoRow;
  }
  pl_netlist::InstancePort instance_port(size_t end) const {
    return {std::string(instance(end)), std::string(port(end))};
  }

 private:
  const pl_netlist::InstancePort& record(size_t end) const {
    const auto& net = netlist_->nets[end / 2];
    return end % 2 == 0 ? net.p1 : net.p2;
  }

  const tessik_netlist::ExtractedNetlist* netlist_;
  const std::vector<uint32_t>* rows_ = nullptr;
  const std::vector<uint32_t>* ports_ = nullptr;
  const std::vector<std::string>* port_names_ = nullptr;
};

}  // namespace tessik_core::netlist::types
