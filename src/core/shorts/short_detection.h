// Geometric shorts: the layout divided into chains (a device, or a route of
// two-port pieces between device ports), the chains' shapes on the short and
// connected layers, and every place where shapes of two different chains
// overlap, on one short layer or, transitively, through connected layer
// pairs.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/extract/types.h"
#include "core/gds/gds_data.h"
#include "core/shapes.h"
#include "core/shorts/short_error.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_core::shorts {

using pl_netlist::InstancePort;
using shapes::Layer;
using shapes::LayerPair;

// Chains in creation order: index -> name and ports; instance -> chain.
struct ChainAssignment {
  std::vector<std::string> chain_names;
  std::vector<std::vector<InstancePort>> chain_ports;
  std::unordered_map<std::string, size_t> chain_of_instance;
};

// Overlaps of chains a < b found across a connected layer pair.
struct CrossLayerEdge {
  std::vector<shapes::Polygon> overlap_polygons;
  size_t chain_a = 0;
  size_t chain_b = 0;
};

// Name of the chain of shapes drawn directly in the top cell.
inline constexpr const char* kTopCellChain = "top-cell polygons";

// The chains of a netlist (devices first, then routes walked from the
// devices, then lone two-port pieces, then remaining instances). Devices are
// taken in the instance table's order, then instances that only nets or
// ports name, in order of appearance.
ChainAssignment assign_chains(const tessik_netlist::ExtractedNetlist& netlist,
                              const gds::ComponentPorts& component_ports);

// The shorts of the layout: same-layer shorts, then transitive cross-layer
// shorts. Overlaps smaller than 0.001 square micrometres, or whose centre
// lies within `port_tolerance` (micrometres, in x and in y) of a port
// position, are not shorts. Never fails: missing pieces give fewer shorts;
// shapes that cannot be processed are skipped and named in `warnings`.
std::vector<ShortError> detect_shorts(
    const gds::GdsData& layout, const tessik_netlist::ExtractedNetlist& netlist,
    const std::vector<Layer>& short_layers, const std::vector<LayerPair>& connected_layers,
    double port_tolerance, const netlist::types::PortPositions& port_positions,
    const std::unordered_set<std::string>& component_names,
    const gds::ComponentPorts& component_ports,
    const std::unordered_map<std::string, std::string>& instance_mapping,
    std::vector<std::string>* warnings = nullptr);

// Groups the cross-layer edges by connected chains: a group with two or more
// chains that have ports gives one short per pair of them (through the
// port-less chains of the group); any other group one short per edge.
std::vector<ShortError> detect_transitive_cross_layer_shorts(
    const std::vector<CrossLayerEdge>& edges, const ChainAssignment& chains);

}  // namespace tessik_core::shorts
