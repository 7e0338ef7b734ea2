/*
 * Answers whether the schematic joins two ports, allowing for interchangeable ports. Schematic
 * nets become a set of ordered port pairs by grouping net ends with disjoint sets. Equivalent-port
 * groups are indexed by component and port so a port's group is found by hash lookup.
 * has_equivalent_in_schematic expands each port to its group and checks every cross pair against
 * the pair set.
 */
#include "core/lvs/equivalence.h"

#include "base/disjoint_sets.h"

namespace tessik_core::lvs {

PortPairSet build_schematic_net_pairs(const std::vector<pl_netlist::Net>& nets) {
  // Disjoint sets over the net ends (dense ids), then every ordered pair of
  // distinct members of each set.
  std::unordered_map<InstancePort, size_t> id;
  std::vector<const InstancePort*> port_of;
  DisjointSets<> sets;
  auto element = [&](const InstancePort& p) {
    // A new port takes the next dense id, sets.size(), before add() grows the sets to match.
    // port_of keeps the map key's address, which stays valid when the unordered_map rehashes.
    auto [it, inserted] = id.try_emplace(p, sets.size());
    if (inserted) {
      sets.add();
      port_of.push_back(&it->first);
    }
    return it->second;
  };
  for (const auto& net : nets) {
    const size_t a = element(net.p1);
    sets.unite(a, element(net.p2));
  }
  std::unordered_map<size_t, std::vector<size_t>> groups;
  // Members are grouped by their set's root.
  for (size_t x = 0; x < sets.size(); ++x) groups[sets.find(x)].push_back(x);
  PortPairSet pairs;
  for (const auto& [r, members] : groups) {
    for (size_t i : members) {
      for (size_t j : members) {
        // A group of k ports yields k(k-1) pairs: nets (A,B) and (B,C) form one group of three,
        // giving six pairs.
        if (i != j) pairs.emplace(*port_of[i], *port_of[j]);
      }
    }
  }
  return pairs;
}

EquivalentGroupIndex::EquivalentGroupIndex(const EquivalentGroups& groups) : groups_(groups) {
  positions_.resize(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& [component, ports] = groups[g];
    auto& first = first_group_[component];
    by_component_[component].push_back(g);
    for (size_t i = 0; i < ports.size(); ++i) {
      // try_emplace keeps the first position of a repeated port and, in first_group_, the earliest
      // group listing it.
      positions_[g].try_emplace(ports[i], i);
      first.try_emplace(ports[i], g);
    }
  }
}

std::optional<size_t> EquivalentGroupIndex::first_group(const std::string& component,
                                                        const std::string& port) const {
  auto c = first_group_.find(component);
  if (c == first_group_.end()) return std::nullopt;
  auto p = c->second.find(port);
  if (p == c->second.end()) return std::nullopt;
  return p->second;
}

bool EquivalentGroupIndex::lists_both(const std::string& component, const std::string& p,
                                      const std::string& q) const {
  auto c = by_component_.find(component);
  if (c == by_component_.end()) return false;
  // Scans every group of the component, checking each group with two hash lookups.
  for (size_t g : c->second) {
    if (positions_[g].count(p) && positions_[g].count(q)) return true;
  }
  return false;
}

std::optional<std::string> component_of(const ExtractedNetlist& netlist,
                                        const std::string& instance) {
  auto it = netlist.instances.find(instance);
  if (it == netlist.instances.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> equivalent_group(const std::optional<std::string>& component,
                                          const std::string& port,
                                          const EquivalentGroupIndex& groups) {
  if (component) {
    if (auto g = groups.first_group(*component, port)) return groups.ports(*g);
  }
  // Without a known component or a listing group, the port is only equivalent to itself.
  return {port};
}

bool has_equivalent_in_schematic(const InstancePort& a, const InstancePort& b,
                                 const ExtractedNetlist& schematic, const PortPairSet& pairs,
                                 const EquivalentGroupIndex& groups) {
  const auto ga = equivalent_group(component_of(schematic, a.instance), a.port, groups);
  const auto gb = equivalent_group(component_of(schematic, b.instance), b.port, groups);
  // Both buffers are built once, and only their port names change inside the loops.
  InstancePort ax{a.instance, {}};
  InstancePort by{b.instance, {}};
  for (const auto& x : ga) {
    ax.port = x;
    for (const auto& y : gb) {
      by.port = y;
      // Both orders are looked up, so a set holding each pair in one order only also matches.
      if (pairs.count({ax, by}) || pairs.count({by, ax})) return true;
    }
  }
  return false;
}

std::vector<InstancePort> expand_port_ref(const InstancePortRef& ref) {
  if (ref.is_single()) return {ref.single()};
  std::vector<InstancePort> out;
  out.reserve(ref.multiple().ports.size());
  for (const auto& p : ref.multiple().ports) out.push_back({ref.multiple().instance, p});
  return out;
}

}  // namespace tessik_core::lvs
