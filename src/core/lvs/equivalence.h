// Small operations on port sets that the comparison and the refinement
// passes share: schematic connectivity as port pairs, equivalent-port
// groups, a union-find lookup over names, and expansion of terminal
// references.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/lvs/result.h"
#include "schematic/hash.h"

namespace tessik_core::lvs {

using PortPair = std::pair<InstancePort, InstancePort>;

struct PortPairHash {
  size_t operator()(const PortPair& p) const noexcept {
    return pl_netlist::hash_combine(std::hash<InstancePort>{}(p.first),
                                    std::hash<InstancePort>{}(p.second));
  }
};

using PortPairSet = std::unordered_set<PortPair, PortPairHash>;

// Every ordered pair (x, y), x != y, of ports that the nets join directly or
// through other nets. Linear in the nets plus the pairs it returns.
PortPairSet build_schematic_net_pairs(const std::vector<pl_netlist::Net>& nets);

// The port names interchangeable with `port` on an instance of `component`:
// the whole port list of the first group of that component listing the
// port; otherwise (or without a component) just the port itself.
std::vector<std::string> equivalent_group(const std::optional<std::string>& component,
                                          const std::string& port, const EquivalentGroups& groups);

// Whether the schematic joins some equivalent port of `a` to some equivalent
// port of `b` (components taken from the schematic's instance table).
bool has_equivalent_in_schematic(const InstancePort& a, const InstancePort& b,
                                 const ExtractedNetlist& schematic, const PortPairSet& pairs,
                                 const EquivalentGroups& groups);

// Follows parent links from `name` until a name is its own parent or has no
// entry; no path compression.
std::string uf_find(const std::unordered_map<std::string, std::string>& parents,
                    const std::string& name);

// One InstancePort per port name the reference holds, in order.
std::vector<InstancePort> expand_port_ref(const InstancePortRef& ref);

}  // namespace tessik_core::lvs
