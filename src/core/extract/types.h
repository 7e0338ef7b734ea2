// Records of the layout extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/extract/instance_positions.h"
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
  // Leaf instance origin in micrometres.
  InstancePositions instance_positions;
  // With positions kept: the row in `netlist.instances` of each net end, two
  // per net in net order, so that the LVS stages find net ends without
  // hashing their names. Code that renames or reorders the instance table
  // or the nets keeps it current or clears it; empty means "not known".
  std::vector<uint32_t> net_rows;
};

}  // namespace tessik_core::netlist::types
