#include "netlist/flatten.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "netlist/convert.h"

namespace tessik_netlist {

using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;
using pl_netlist::RecursiveNetlist;

namespace {

constexpr size_t kLeaf = SIZE_MAX;

// What flattening one component yields, relative to that component: which of
// its instances are hierarchical, its ports resolved down to leaf instance
// ports, and its own nets with ends resolved the same way.
struct Resolved {
  std::vector<size_t> child;  // per instance: component index, or kLeaf
  std::vector<std::pair<const std::string*, InstancePort>> ports;
  std::vector<Net> nets;
};

class Flattener {
 public:
  explicit Flattener(const RecursiveNetlist& s)
      : schematic_(s), comps_(s.values_container()), resolved_(s.size()), state_(s.size(), 0) {}

  ExtractedNetlist run(size_t top) {
    resolve_from(top);
    ExtractedNetlist out;
    emit(top, out);
    for (auto& [name, end] : resolved_[top].ports) out.ports.insert_or_assign(*name, end);
    return out;
  }

 private:
  size_t index_of(const std::string& component) const {
    auto it = schematic_.find(component);
    return it == schematic_.end() ? kLeaf : static_cast<size_t>(it - schematic_.begin());
  }

  // Post-order over the components reachable from `top` (explicit stack). An
  // edge to a component still on the stack would close a cycle and is
  // treated as a leaf.
  void resolve_from(size_t top) {
    enum : uint8_t { kNew, kOnStack, kDone };
    struct Frame {
      size_t comp;
      size_t next;
    };
    std::vector<Frame> stack{{top, 0}};
    state_[top] = kOnStack;
    resolved_[top].child.assign(comps_[top].second.instances.size(), kLeaf);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& instances = comps_[f.comp].second.instances.values_container();
      if (f.next < instances.size()) {
        size_t k = f.next++;
        size_t c = index_of(instances[k].second.component);
        if (c == kLeaf || state_[c] == kOnStack) continue;
        resolved_[f.comp].child[k] = c;
        if (state_[c] == kNew) {
          state_[c] = kOnStack;
          resolved_[c].child.assign(comps_[c].second.instances.size(), kLeaf);
          stack.push_back({c, 0});  // invalidates f
        }
        continue;
      }
      finish(f.comp);
      state_[f.comp] = kDone;
      stack.pop_back();
    }
  }

  // Resolves a component's ports and nets once its children are resolved.
  void finish(size_t comp) {
    const Netlist& n = comps_[comp].second;
    Resolved& r = resolved_[comp];
    // Exposure: (child instance, child port) -> (child~leaf path, port).
    std::unordered_map<InstancePort, InstancePort> exposure;
    const auto& instances = n.instances.values_container();
    for (size_t k = 0; k < instances.size(); ++k) {
      if (r.child[k] == kLeaf) continue;
      const std::string& name = instances[k].first;
      for (const auto& [port, end] : resolved_[r.child[k]].ports) {
        exposure.insert_or_assign(InstancePort{name, *port},
                                  InstancePort{name + "~" + end.instance, end.port});
      }
    }
    auto map_end = [&](const InstancePort& p) -> const InstancePort& {
      if (exposure.empty()) return p;
      auto it = exposure.find(p);
      return it == exposure.end() ? p : it->second;
    };
    size_t links = 0;
    for (const auto& [name, b] : n.routes) links += b.links.size();
    r.nets.reserve(n.connections.size() + n.nets.size() + links);
    for (const auto& [a, b] : n.connections) r.nets.push_back(Net{map_end(a), map_end(b)});
    for (const auto& net : n.nets) r.nets.push_back(Net{map_end(net.p1), map_end(net.p2)});
    for (const auto& [name, b] : n.routes)
      for (const auto& [a, c] : b.links) r.nets.push_back(Net{map_end(a), map_end(c)});
    r.ports.reserve(n.ports.size());
    for (const auto& [name, end] : n.ports) r.ports.emplace_back(&name, map_end(end));
  }

  // Emits leaves and nets depth first: a component's instances in order (a
  // hierarchical one contributes its whole subtree there), then its own nets.
  void emit(size_t top, ExtractedNetlist& out) {
    struct Frame {
      size_t comp;
      std::string prefix;
      size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({top, std::string(), 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& instances = comps_[f.comp].second.instances.values_container();
      const Resolved& r = resolved_[f.comp];
      if (f.next < instances.size()) {
        size_t k = f.next++;
        const auto& [name, inst] = instances[k];
        if (r.child[k] != kLeaf) {
          std::string prefix = f.prefix + name + "~";
          stack.push_back({r.child[k], std::move(prefix), 0});  // invalidates f
          continue;
        }
        if (!is_multi_element(inst)) {
          out.instances.insert_or_assign(f.prefix + name, inst.component);
          continue;
        }
        std::string base = f.prefix + name;
        for (uint64_t c = 0; c < inst.array->columns; ++c)
          for (uint64_t row = 0; row < inst.array->rows; ++row)
            out.instances.insert_or_assign(array_element_name(base, c, row), inst.component);
        continue;
      }
      if (f.prefix.empty()) {
        out.nets.insert(out.nets.end(), r.nets.begin(), r.nets.end());
      } else {
        for (const Net& net : r.nets) {
          out.nets.push_back(Net{InstancePort{f.prefix + net.p1.instance, net.p1.port},
                                 InstancePort{f.prefix + net.p2.instance, net.p2.port}});
        }
      }
      stack.pop_back();
    }
  }

  const RecursiveNetlist& schematic_;
  const std::vector<std::pair<std::string, Netlist>>& comps_;
  std::vector<Resolved> resolved_;
  std::vector<uint8_t> state_;
};

}  // namespace

ExtractedNetlist flatten_recursive(const RecursiveNetlist& schematic, std::string_view top) {
  auto it = schematic.find(top);
  if (it == schematic.end()) return ExtractedNetlist{};
  return Flattener(schematic).run(static_cast<size_t>(it - schematic.begin()));
}

}  // namespace tessik_netlist
