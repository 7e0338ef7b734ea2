// Records of the layout extraction.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/gds/gds_data.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_core::netlist::types {

// One port of one placed instance, in the coordinates of the extracted cell.
struct Port {
  std::optional<double> width;  // micrometres
  std::string name;
  std::optional<std::string> port_type;
  double x = 0.0;  // micrometres
  double y = 0.0;
  double rotation = 0.0;  // degrees
};

// (instance name, port)
using PlacedPort = std::pair<std::string, Port>;

struct ExtractionResult {
  tessik_netlist::ExtractedNetlist netlist;
  // Instance ports neither connected nor exposed, in placed-port order.
  std::vector<pl_netlist::InstancePort> open_ports;
  gds::GdsData gds;
  std::unordered_map<pl_netlist::InstancePort, Port> port_positions;
  // Leaf instance origin in micrometres.
  std::unordered_map<std::string, std::pair<double, double>> instance_positions;
};

}  // namespace tessik_core::netlist::types
