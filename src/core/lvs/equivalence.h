// Small operations on port sets that the comparison and the refinement
// passes share: schematic connectivity as port pairs, equivalent-port
// groups and their index, and expansion of terminal references.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "core/lvs/result.h"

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

// The equivalent-port groups indexed for hashed lookups: which group of a
// component lists a port, without scanning every group per question. Made
// from the groups where they are passed (it keeps a reference to them).
class EquivalentGroupIndex {
 public:
  EquivalentGroupIndex(const EquivalentGroups& groups);  // NOLINT: the groups, indexed

  // Index of the first group of `component` whose port list holds `port`.
  std::optional<size_t> first_group(const std::string& component, const std::string& port) const;
  // Whether group `g` lists `port`.
  bool lists(size_t g, std::string_view port) const {
    return positions_[g].find(port) != positions_[g].end();
  }
  // Position of the first occurrence of `port` in group `g`'s list.
  size_t position(size_t g, const std::string& port) const { return positions_[g].at(port); }
  const std::vector<std::string>& ports(size_t g) const { return groups_[g].second; }
  // Whether one group of `component` lists both port names.
  bool lists_both(const std::string& component, const std::string& p, const std::string& q) const;

 private:
  const EquivalentGroups& groups_;
  std::unordered_map<std::string, std::unordered_map<std::string, size_t>> first_group_;
  std::unordered_map<std::string, std::vector<size_t>> by_component_;
  std::vector<std::unordered_map<std::string, size_t, pl_netlist::StringHash, std::equal_to<>>>
      positions_;
};

// The component of `instance` in `netlist`'s instance table, if it has one.
std::optional<std::string> component_of(const ExtractedNetlist& netlist,
                                        const std::string& instance);

// The port names interchangeable with `port` on an instance of `component`:
// the whole port list of the first group of that component listing the
// port; otherwise (or without a component) just the port itself.
std::vector<std::string> equivalent_group(const std::optional<std::string>& component,
                                          const std::string& port,
                                          const EquivalentGroupIndex& groups);

// Whether the schematic joins some equivalent port of `a` to some equivalent
// port of `b` (components taken from the schematic's instance table).
bool has_equivalent_in_schematic(const InstancePort& a, const InstancePort& b,
                                 const ExtractedNetlist& schematic, const PortPairSet& pairs,
                                 const EquivalentGroupIndex& groups);

// One InstancePort per port name the reference holds, in order.
std::vector<InstancePort> expand_port_ref(const InstancePortRef& ref);

}  // namespace tessik_core::lvs
