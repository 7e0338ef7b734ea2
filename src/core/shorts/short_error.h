// The error record of the short detection: two chains whose drawn shapes
// overlap. The LVS result holds these among its errors.
#pragma once

#include <string>
#include <vector>

#include "core/shapes.h"
#include "schematic/netlist.h"

namespace tessik_core::shorts {

// Two chains whose drawn shapes overlap.
struct ShortError {
  std::string chain1;
  std::string chain2;
  std::vector<shapes::Polygon> overlap_polygons;  // micrometres
  std::vector<pl_netlist::InstancePort> chain1_ports;
  std::vector<pl_netlist::InstancePort> chain2_ports;
  std::vector<std::string> through_chains;
  friend bool operator==(const ShortError&, const ShortError&) = default;
};

}  // namespace tessik_core::shorts
