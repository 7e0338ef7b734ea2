#include "core/lvs/compare.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tessik_core::lvs {

namespace {

using Use = std::pair<uint32_t, std::string_view>;  // (instance id, port name)

// Numbers the distinct ports among `uses`: the ports of instance i become
// ids begin[i] .. begin[i + 1], sorted by name. A counting sort by instance,
// then a sort of each instance's few names: O(uses log(ports per instance)).
void number_ports(std::vector<Use>& uses, size_t instances, std::vector<uint32_t>& begin,
                  std::vector<std::string_view>& names, std::vector<uint32_t>& owner) {
  begin.assign(instances + 1, 0);
  for (const auto& u : uses) ++begin[u.first + 1];
  for (size_t i = 0; i < instances; ++i) begin[i + 1] += begin[i];
  names.resize(uses.size());
  {
    std::vector<uint32_t> cursor(begin.begin(), begin.end() - 1);
    for (const auto& u : uses) names[cursor[u.first]++] = u.second;
  }
  std::vector<Use>().swap(uses);
  uint32_t out = 0;
  for (size_t i = 0; i < instances; ++i) {
    const auto first = names.begin() + begin[i];
    const auto last = names.begin() + begin[i + 1];
    std::sort(first, last);
    const auto unique_end = std::unique(first, last);
    begin[i] = out;
    for (auto it = first; it != unique_end; ++it) {
      names[out++] = *it;
      owner.push_back(static_cast<uint32_t>(i));
    }
  }
  begin[instances] = out;
  names.resize(out);
  names.shrink_to_fit();
}

uint32_t find_port(const std::vector<uint32_t>& begin, const std::vector<std::string_view>& names,
                   uint32_t instance, std::string_view port) {
  const auto first = names.begin() + begin[instance];
  const auto last = names.begin() + begin[instance + 1];
  const auto it = std::lower_bound(first, last, port);
  if (it == last || *it != port) return ConnectivityGraph::kNone;
  return static_cast<uint32_t>(it - names.begin());
}

uint32_t intern(std::unordered_map<std::string_view, uint32_t>& ids,
                std::vector<std::string_view>& names, std::string_view name) {
  auto [it, inserted] = ids.try_emplace(name, static_cast<uint32_t>(names.size()));
  if (inserted) names.push_back(name);
  return it->second;
}

// Schematic connectivity as groups of ports: two distinct ports form a
// schematic pair exactly when they share a group, which is what the pair
// set of build_schematic_net_pairs holds, without listing every pair.
class SchematicGroups {
 public:
  explicit SchematicGroups(const std::vector<pl_netlist::Net>& nets) {
    std::vector<Use> uses;
    uses.reserve(2 * nets.size());
    for (const auto& net : nets) {
      uses.emplace_back(intern(ids_, names_, net.p1.instance), net.p1.port);
      uses.emplace_back(intern(ids_, names_, net.p2.instance), net.p2.port);
    }
    std::vector<uint32_t> owner;
    number_ports(uses, names_.size(), begin_, ports_, owner);
    parent_.resize(ports_.size());
    for (uint32_t i = 0; i < parent_.size(); ++i) parent_[i] = i;
    size_.assign(ports_.size(), 1);
    for (const auto& net : nets)
      join(id(net.p1.instance, net.p1.port), id(net.p2.instance, net.p2.port));
  }

  // Whether the schematic connects the two ports (distinct ports of one group).
  bool connects(std::string_view ia, std::string_view pa, std::string_view ib,
                std::string_view pb) {
    const uint32_t a = id(ia, pa);
    const uint32_t b = id(ib, pb);
    return a != ConnectivityGraph::kNone && b != ConnectivityGraph::kNone && a != b &&
           root(a) == root(b);
  }

 private:
  uint32_t id(std::string_view instance, std::string_view port) const {
    auto it = ids_.find(instance);
    if (it == ids_.end()) return ConnectivityGraph::kNone;
    return find_port(begin_, ports_, it->second, port);
  }
  uint32_t root(uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];  // path halving
      x = parent_[x];
    }
    return x;
  }
  void join(uint32_t a, uint32_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
  }

  std::unordered_map<std::string_view, uint32_t> ids_;
  std::vector<std::string_view> names_;
  std::vector<uint32_t> begin_;
  std::vector<std::string_view> ports_;
  std::vector<uint32_t> parent_;
  std::vector<uint32_t> size_;
};

NetError two_port_error(NetError::Kind kind, InstancePort a, InstancePort b) {
  NetError e;
  e.kind = kind;
  e.ports.emplace_back(std::move(a));
  e.ports.emplace_back(std::move(b));
  return e;
}

}  // namespace

ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& layout,
                                     const gds::ComponentPorts& component_ports,
                                     const ExtractedNetlist& schematic) {
  instance_ids_.reserve(layout.instances.size());
  for (const auto& [name, component] : layout.instances) intern_instance(name);
  std::vector<Use> uses;
  uses.reserve(2 * layout.nets.size() + layout.ports.size());
  for (const auto& net : layout.nets) {
    uses.emplace_back(intern_instance(net.p1.instance), net.p1.port);
    uses.emplace_back(intern_instance(net.p2.instance), net.p2.port);
  }
  // Net ends come first in `uses`, two per net: remember their instances.
  std::vector<uint32_t> net_instances(uses.size());
  for (size_t i = 0; i < uses.size(); ++i) net_instances[i] = uses[i].first;
  for (const auto& [name, ref] : layout.ports) {
    uses.emplace_back(intern_instance(ref.instance), ref.port);
  }
  const size_t instances = instance_names_.size();
  number_ports(uses, instances, port_begin_, port_names_, port_instance_);

  partner_.assign(port_names_.size(), kNone);
  for (size_t n = 0; n < layout.nets.size(); ++n) {
    const auto& net = layout.nets[n];
    const uint32_t a = port_id(net_instances[2 * n], net.p1.port);
    const uint32_t b = port_id(net_instances[2 * n + 1], net.p2.port);
    partner_[a] = b;
    partner_[b] = a;
  }

  // Port counts as count_instance_ports gives them: the component's port
  // list for a known component, else the distinct connected ports of an
  // instance that nets or top-level ports name; no count otherwise.
  constexpr size_t kNoCount = SIZE_MAX;
  std::vector<size_t> count(instances, kNoCount);
  for (const auto& [name, component] : layout.instances) {
    auto it = component_ports.find(component);
    if (it != component_ports.end()) count[instance_ids_.at(name)] = it->second.size();
  }
  bool any_count = false;
  for (size_t i = 0; i < instances; ++i) {
    const size_t connected = port_begin_[i + 1] - port_begin_[i];
    if (count[i] == kNoCount && connected > 0) count[i] = connected;
    any_count = any_count || count[i] != kNoCount;
  }
  in_schematic_.assign(instances, 0);
  traversable_.assign(instances, 0);
  std::string key;
  for (size_t i = 0; i < instances; ++i) {
    key.assign(instance_names_[i]);
    in_schematic_[i] = schematic.instances.count(key) ? 1 : 0;
    traversable_[i] = any_count && count[i] == 2 && !in_schematic_[i];
  }
  port_stamp_.assign(port_names_.size(), 0);
  instance_stamp_.assign(instances, 0);
}

uint32_t ConnectivityGraph::intern_instance(std::string_view name) {
  return intern(instance_ids_, instance_names_, name);
}

uint32_t ConnectivityGraph::instance_id(std::string_view instance) const {
  auto it = instance_ids_.find(instance);
  return it == instance_ids_.end() ? kNone : it->second;
}

uint32_t ConnectivityGraph::port_id(uint32_t instance, std::string_view port) const {
  return find_port(port_begin_, port_names_, instance, port);
}

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  const uint32_t i = instance_id(instance);
  return i != kNone && traversable(i);
}

uint32_t ConnectivityGraph::trace(uint32_t start, std::vector<uint32_t>& through) const {
  through.clear();
  if (start == kNone || partner_[start] == kNone) return kNone;
  if (++stamp_ == 0) {  // the stamps wrapped: forget every earlier trace
    std::fill(port_stamp_.begin(), port_stamp_.end(), 0);
    std::fill(instance_stamp_.begin(), instance_stamp_.end(), 0);
    stamp_ = 1;
  }
  port_stamp_[start] = stamp_;
  uint32_t current = partner_[start];
  while (traversable_[port_instance_[current]]) {
    if (port_stamp_[current] == stamp_) break;  // a loop of routing pieces
    port_stamp_[current] = stamp_;
    const uint32_t piece = port_instance_[current];
    if (instance_stamp_[piece] != stamp_) {
      instance_stamp_[piece] = stamp_;
      through.push_back(piece);
    }
    // Leave the piece by its first other connected port.
    uint32_t other = kNone;
    for (uint32_t p = port_begin_[piece]; p < port_begin_[piece + 1]; ++p) {
      if (p != current) {
        other = p;
        break;
      }
    }
    if (other == kNone) return kNone;              // connected on one side only
    if (partner_[other] == kNone) return current;  // the route stops inside
    current = partner_[other];
  }
  return current;
}

std::optional<TraceEnd> ConnectivityGraph::trace_path(std::string_view instance,
                                                      std::string_view port) const {
  std::vector<uint32_t> through;
  const uint32_t end = trace(port_id(instance, port), through);
  if (end == kNone) return std::nullopt;
  TraceEnd out;
  out.end = {std::string(instance_name(instance_of(end))), std::string(port_name(end))};
  for (uint32_t i : through) out.through.emplace_back(instance_name(i));
  return out;
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic,
                             const netlist::types::ExtractionResult& layout,
                             const std::vector<InstancePort>& open_ports,
                             const gds::ComponentPorts& component_ports) {
  using Kind = NetError::Kind;
  using Graph = ConnectivityGraph;
  const ExtractedNetlist& lay = layout.netlist;
  LvsResult result;
  const Graph graph(lay, component_ports, schematic);

  // Instances.
  for (const auto& [name, component] : schematic.instances) {
    auto it = lay.instances.find(name);
    if (it == lay.instances.end()) {
      result.instance_errors.push_back({InstanceError::MissingInLayout{name, component}});
    } else if (it->second != component) {
      result.instance_errors.push_back(
          {InstanceError::ComponentMismatch{name, component, it->second}});
    }
  }
  for (const auto& [name, component] : lay.instances) {
    if (!schematic.instances.count(name)) {
      result.instance_errors.push_back({InstanceError::MissingInSchematic{name, component}});
    }
  }

  // Schematic nets: found when a trace from either end reaches the other.
  std::vector<uint8_t> passed(graph.instance_count(), 0);
  std::vector<uint32_t> through;
  auto ends_at = [&graph](uint32_t end, const InstancePort& p) {
    return end != Graph::kNone && graph.instance_name(graph.instance_of(end)) == p.instance &&
           graph.port_name(end) == p.port;
  };
  for (const auto& net : schematic.nets) {
    if (!lay.instances.count(net.p1.instance) || !lay.instances.count(net.p2.instance)) continue;
    bool found = ends_at(graph.trace(graph.port_id(net.p1.instance, net.p1.port), through), net.p2);
    if (!found) {
      found = ends_at(graph.trace(graph.port_id(net.p2.instance, net.p2.port), through), net.p1);
    }
    if (found) {
      for (uint32_t i : through) passed[i] = 1;
    } else {
      result.net_errors.push_back(two_port_error(Kind::MissingInLayout, net.p1, net.p2));
    }
  }

  // Layout connections between schematic instances, each pair once, lesser
  // port first, in the order first seen.
  if (!lay.nets.empty() && !schematic.instances.empty()) {
    auto less = [&graph](uint32_t a, uint32_t b) {
      const auto ia = graph.instance_name(graph.instance_of(a));
      const auto ib = graph.instance_name(graph.instance_of(b));
      return ia != ib ? ia < ib : graph.port_name(a) < graph.port_name(b);
    };
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<uint32_t, uint32_t>> recorded;
    for (const auto& net : lay.nets) {
      uint32_t start = graph.port_id(net.p1.instance, net.p1.port);
      if (!graph.in_schematic(graph.instance_of(start))) {
        start = graph.port_id(net.p2.instance, net.p2.port);
        if (!graph.in_schematic(graph.instance_of(start))) continue;
      }
      uint32_t end = graph.trace(start, through);
      if (end == Graph::kNone || !graph.in_schematic(graph.instance_of(end))) continue;
      if (less(end, start)) std::swap(start, end);
      if (seen.insert(uint64_t{start} << 32 | end).second) recorded.emplace_back(start, end);
    }
    SchematicGroups groups(schematic.nets);
    auto port = [&graph](uint32_t p) {
      return InstancePort{std::string(graph.instance_name(graph.instance_of(p))),
                          std::string(graph.port_name(p))};
    };
    for (const auto& [a, b] : recorded) {
      if (groups.connects(graph.instance_name(graph.instance_of(a)), graph.port_name(a),
                          graph.instance_name(graph.instance_of(b)), graph.port_name(b))) {
        continue;
      }
      result.net_errors.push_back(two_port_error(Kind::MissingInSchematic, port(a), port(b)));
    }
  }

  // Top-level ports.
  for (const auto& [name, ref] : schematic.ports) {
    auto it = lay.ports.find(name);
    if (it == lay.ports.end()) {
      result.port_errors.push_back({PortError::MissingInLayout{name, ref}});
    } else if (it->second != ref) {
      result.port_errors.push_back({PortError::Mismatch{name, ref, it->second}});
    }
  }
  for (const auto& [name, ref] : lay.ports) {
    if (!schematic.ports.count(name)) {
      result.port_errors.push_back({PortError::MissingInSchematic{name, ref}});
    }
  }

  // Routing pieces are not extra instances.
  std::erase_if(result.instance_errors, [&](const InstanceError& e) {
    if (!std::holds_alternative<InstanceError::MissingInSchematic>(e.value)) return false;
    const uint32_t i = graph.instance_id(e.name());
    return i != Graph::kNone && (passed[i] || graph.traversable(i));
  });

  for (const auto& p : open_ports) result.open_errors.push_back({{p}});
  result.ok = result.all_empty();
  return result;
}

}  // namespace tessik_core::lvs
