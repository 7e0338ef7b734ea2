#include "core/lvs/equivalence.h"

#include <algorithm>

#include "core/disjoint_sets.h"

namespace tessik_core::lvs {

PortPairSet build_schematic_net_pairs(const std::vector<pl_netlist::Net>& nets) {
  // Disjoint sets over the net ends (dense ids), then every ordered pair of
  // distinct members of each set.
  std::unordered_map<InstancePort, size_t> id;
  std::vector<const InstancePort*> port_of;
  DisjointSets<> sets;
  auto element = [&](const InstancePort& p) {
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
  for (size_t x = 0; x < sets.size(); ++x) groups[sets.find(x)].push_back(x);
  PortPairSet pairs;
  for (const auto& [r, members] : groups) {
    for (size_t i : members) {
      for (size_t j : members) {
        if (i != j) pairs.emplace(*port_of[i], *port_of[j]);
      }
    }
  }
  return pairs;
}

std::vector<std::string> equivalent_group(const std::optional<std::string>& component,
                                          const std::string& port, const EquivalentGroups& groups) {
  if (component) {
    for (const auto& [comp, ports] : groups) {
      if (comp == *component && std::find(ports.begin(), ports.end(), port) != ports.end()) {
        return ports;
      }
    }
  }
  return {port};
}

namespace {

std::optional<std::string> component_of(const ExtractedNetlist& schematic,
                                        const std::string& instance) {
  auto it = schematic.instances.find(instance);
  if (it == schematic.instances.end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool has_equivalent_in_schematic(const InstancePort& a, const InstancePort& b,
                                 const ExtractedNetlist& schematic, const PortPairSet& pairs,
                                 const EquivalentGroups& groups) {
  const auto ga = equivalent_group(component_of(schematic, a.instance), a.port, groups);
  const auto gb = equivalent_group(component_of(schematic, b.instance), b.port, groups);
  for (const auto& x : ga) {
    for (const auto& y : gb) {
      InstancePort ax{a.instance, x};
      InstancePort by{b.instance, y};
      if (pairs.count({ax, by}) || pairs.count({by, ax})) return true;
    }
  }
  return false;
}

std::string uf_find(const std::unordered_map<std::string, std::string>& parents,
                    const std::string& name) {
  const std::string* cur = &name;
  for (;;) {
    auto it = parents.find(*cur);
    if (it == parents.end() || it->second == *cur) return *cur;
    cur = &it->second;
  }
}

std::vector<InstancePort> expand_port_ref(const InstancePortRef& ref) {
  if (ref.is_single()) return {ref.single()};
  std::vector<InstancePort> out;
  out.reserve(ref.multiple().ports.size());
  for (const auto& p : ref.multiple().ports) out.push_back({ref.multiple().instance, p});
  return out;
}

}  // namespace tessik_core::lvs
