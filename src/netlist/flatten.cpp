#include "netlist/flatten.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/saturating.h"
#include "netlist/convert.h"

namespace tessik_netlist {

using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;
using pl_netlist::RecursiveNetlist;
using tessik_core::saturating_add;
using tessik_core::saturating_mul;

namespace {

constexpr size_t kLeaf = SIZE_MAX;

// An end resolved relative to one component, without building its text: a
// port of an instance of that component (`child` == kLeaf), or one reached
// through hierarchical instance `instance` of component `child`, whose
// resolved port number `child_port` it is. Text is made only on output, so
// a port exposed up through d levels costs O(d) once, not at every level.
struct PortRef {
  const std::string* instance;
  const std::string* port;
  size_t child = kLeaf;
  size_t child_port = 0;
};

// What flattening one component yields, relative to that component: which of
// its instances are hierarchical, its ports and its own nets with ends
// resolved down to leaf instance ports.
struct Resolved {
  std::vector<size_t> child;  // per instance: component index, or kLeaf
  std::vector<std::pair<const std::string*, PortRef>> ports;  // in the ports' order
  std::vector<std::pair<PortRef, PortRef>> nets;
  // Leaf instances and nets of the whole subtree, saturating.
  uint64_t leaf_count = 0;
  uint64_t net_count = 0;
};

// Room reserved up front only for sizes that can be real; a larger count
// fails as it grows, as it would have without the reservation.
constexpr uint64_t kMaxReserve = uint64_t{1} << 28;

class Flattener {
 public:
  explicit Flattener(const RecursiveNetlist& s)
      : schematic_(s), comps_(s.values_container()), resolved_(s.size()), state_(s.size(), 0) {}

  ExtractedNetlist run(size_t top) {
    resolve_from(top);
    ExtractedNetlist out;
    // Sizing the outputs once saves rehashing and regrowth on large
    // schematics, and leaves no unused room in the nets.
    if (resolved_[top].leaf_count <= kMaxReserve) out.instances.reserve(resolved_[top].leaf_count);
    if (resolved_[top].net_count <= kMaxReserve) out.nets.reserve(resolved_[top].net_count);
    emit(top, out);
    std::string prefix;
    for (const auto& [name, ref] : resolved_[top].ports)
      out.ports.insert_or_assign(*name, text(ref, prefix));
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
  // An end (i, p) where i is a hierarchical instance whose component exposes
  // p is re-pointed at that port's resolution (the exposure map, as a
  // lookup instead of a table); any other end stays as it is.
  void finish(size_t comp) {
    const Netlist& n = comps_[comp].second;
    Resolved& r = resolved_[comp];
    auto resolve = [&](const InstancePort& p) -> PortRef {
      auto inst = n.instances.find(p.instance);
      if (inst != n.instances.end()) {
        size_t child = r.child[static_cast<size_t>(inst - n.instances.begin())];
        if (child != kLeaf) {
          const auto& child_ports = comps_[child].second.ports;
          auto port = child_ports.find(p.port);
          if (port != child_ports.end()) {
            return PortRef{&inst->first, nullptr, child,
                           static_cast<size_t>(port - child_ports.begin())};
          }
        }
      }
      return PortRef{&p.instance, &p.port};
    };
    size_t links = 0;
    for (const auto& [name, b] : n.routes) links += b.links.size();
    r.nets.reserve(n.connections.size() + n.nets.size() + links);
    for (const auto& [a, b] : n.connections) r.nets.emplace_back(resolve(a), resolve(b));
    for (const auto& net : n.nets) r.nets.emplace_back(resolve(net.p1), resolve(net.p2));
    for (const auto& [name, b] : n.routes)
      for (const auto& [a, c] : b.links) r.nets.emplace_back(resolve(a), resolve(c));
    r.ports.reserve(n.ports.size());
    for (const auto& [name, end] : n.ports) r.ports.emplace_back(&name, resolve(end));

    r.net_count = r.nets.size();
    const auto& instances = n.instances.values_container();
    for (size_t k = 0; k < instances.size(); ++k) {
      const pl_netlist::Instance& inst = instances[k].second;
      uint64_t leaves = 1;
      if (r.child[k] != kLeaf) {
        leaves = resolved_[r.child[k]].leaf_count;
        r.net_count = saturating_add(r.net_count, resolved_[r.child[k]].net_count);
      } else if (is_multi_element(inst)) {
        leaves = saturating_mul(inst.array->columns, inst.array->rows);
      }
      r.leaf_count = saturating_add(r.leaf_count, leaves);
    }
  }

  // The text of a resolved end under `prefix`: cost linear in its length.
  InstancePort text(const PortRef& ref, const std::string& prefix) const {
    InstancePort out{prefix, std::string()};
    const PortRef* r = &ref;
    while (r->child != kLeaf) {
      out.instance.append(*r->instance).push_back('~');
      r = &resolved_[r->child].ports[r->child_port].second;
    }
    out.instance.append(*r->instance);
    out.port = *r->port;
    return out;
  }

  // Emits leaves and nets depth first: a component's instances in order (a
  // hierarchical one contributes its whole subtree there), then its own nets.
  // One prefix buffer serves the whole walk: a frame remembers its length.
  void emit(size_t top, ExtractedNetlist& out) {
    struct Frame {
      size_t comp;
      size_t prefix_len;
      size_t next;
    };
    std::vector<Frame> stack{{top, 0, 0}};
    std::string prefix;
    while (!stack.empty()) {
      Frame& f = stack.back();
      prefix.resize(f.prefix_len);
      const auto& instances = comps_[f.comp].second.instances.values_container();
      const Resolved& r = resolved_[f.comp];
      if (f.next < instances.size()) {
        size_t k = f.next++;
        const auto& [name, inst] = instances[k];
        if (r.child[k] != kLeaf) {
          prefix.append(name).push_back('~');
          stack.push_back({r.child[k], prefix.size(), 0});  // invalidates f
          continue;
        }
        if (!is_multi_element(inst)) {
          out.instances.insert_or_assign(prefix + name, inst.component);
          continue;
        }
        std::string base = prefix + name;
        for (uint64_t c = 0; c < inst.array->columns; ++c)
          for (uint64_t row = 0; row < inst.array->rows; ++row)
            out.instances.insert_or_assign(array_element_name(base, c, row), inst.component);
        continue;
      }
      for (const auto& [a, b] : r.nets) out.nets.push_back(Net{text(a, prefix), text(b, prefix)});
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

ExtractedNetlist flatten_from_top(RecursiveNetlist&& schematic) {
  if (schematic.size() >= 2)
    return flatten_recursive(schematic, pl_netlist::default_top(schematic)->first);
  if (schematic.size() == 1) return extracted_from_netlist(std::move(schematic.begin().value()));
  return ExtractedNetlist{};
}

}  // namespace tessik_netlist
