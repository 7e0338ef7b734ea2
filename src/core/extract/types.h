// Records of the layout extraction.
#pragma once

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
};

}  // namespace tessik_core::netlist::types
