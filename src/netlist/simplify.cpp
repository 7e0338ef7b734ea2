#include "netlist/simplify.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "netlist/convert.h"

namespace tessik_netlist {

using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;

std::unordered_map<std::string, std::unordered_set<std::string>> count_ports_from_nets(
    const ExtractedNetlist& netlist) {
  std::unordered_map<std::string, std::unordered_set<std::string>> usage;
  for (const Net& net : netlist.nets) {
    usage[net.p1.instance].insert(net.p1.port);
    usage[net.p2.instance].insert(net.p2.port);
  }
  for (const auto& [name, end] : netlist.ports) usage[end.instance].insert(end.port);
  return usage;
}

namespace {

constexpr uint32_t kNone = UINT32_MAX;

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct PortKeyHash {
  size_t operator()(const std::pair<uint32_t, std::string_view>& k) const noexcept {
    return mix(std::hash<std::string_view>{}(k.second), k.first);
  }
};

// Working state of one remove_twoports call. Every instance name and every
// (instance, port) that the netlist mentions is interned once to a dense id
// (the only string hashing); the rest works on arrays indexed by those ids.
// Names are views into the input netlist, which outlives the call.
class TwoportRemover {
 public:
  TwoportRemover(const ExtractedNetlist& n, const RemoveTwoportsFilter& filter) : n_(n) {
    instance_ids_.reserve(n.instances.size());
    port_ids_.reserve(2 * n.nets.size() + n.ports.size());
    net_ends_.reserve(n.nets.size());
    for (const Net& net : n.nets) net_ends_.emplace_back(intern(net.p1), intern(net.p2));
    port_ends_.reserve(n.ports.size());
    for (const auto& [name, end] : n.ports) port_ends_.push_back(intern(end));
    // Port usage: the distinct ports per instance, counted up to "three or
    // more"; all the two-port test and the follow step need.
    usage_.assign(instance_names_.size(), Usage{});
    for (uint32_t p = 0; p < port_instance_.size(); ++p) usage_[port_instance_[p]].add(p);
    removed_.assign(instance_names_.size(), false);
    for (const auto& [name, component] : n.instances) {
      auto it = instance_ids_.find(name);
      if (it != instance_ids_.end() && usage_[it->second].count == 2 && filter.allows(component)) {
        removed_[it->second] = true;
      }
    }
    // Other end of the last net at each port of a removed instance.
    other_end_.assign(port_instance_.size(), kNone);
    for (auto [a, b] : net_ends_) {
      if (removed_[port_instance_[a]]) other_end_[a] = b;
      if (removed_[port_instance_[b]]) other_end_[b] = a;
    }
    memo_.assign(port_instance_.size(), kUnknown);
    visit_.assign(port_instance_.size(), 0);
  }

  ExtractedNetlist run() {
    ExtractedNetlist out;
    std::unordered_set<uint64_t> emitted;
    for (size_t k = 0; k < n_.nets.size(); ++k) {
      auto [a, b] = net_ends_[k];
      bool r1 = removed_[port_instance_[a]], r2 = removed_[port_instance_[b]];
      if (r1 && r2) continue;
      uint32_t e1 = r1 ? follow(a) : a;
      uint32_t e2 = r2 ? follow(b) : b;
      if (e1 == kNone || e2 == kNone) continue;
      // The unordered pair of ends; ids identify ports exactly.
      uint64_t key = (uint64_t{std::min(e1, e2)} << 32) | std::max(e1, e2);
      if (!emitted.insert(key).second) continue;
      const Net& net = n_.nets[k];
      out.nets.push_back(Net{r1 ? port(e1) : net.p1, r2 ? port(e2) : net.p2});
    }
    size_t k = 0;
    for (const auto& [name, end] : n_.ports) {
      uint32_t p = port_ends_[k++];
      if (!removed_[port_instance_[p]]) {
        out.ports.insert_or_assign(name, end);
      } else if (uint32_t e = follow(p); e != kNone) {
        out.ports.insert_or_assign(name, port(e));
      }
    }
    for (const auto& [name, component] : n_.instances) {
      auto it = instance_ids_.find(name);
      if (it == instance_ids_.end() || !removed_[it->second]) {
        out.instances.insert_or_assign(name, component);
      }
    }
    return out;
  }

 private:
  static constexpr uint32_t kUnknown = kNone - 1;

  struct Usage {
    uint32_t first = kNone, second = kNone;
    uint8_t count = 0;  // 0, 1, 2, or 3 for "three or more"
    void add(uint32_t port) {
      if (count == 0) {
        first = port;
      } else if (count == 1) {
        second = port;
      }
      if (count < 3) ++count;
    }
  };

  uint32_t intern(const InstancePort& p) {
    auto [inst, new_inst] =
        instance_ids_.try_emplace(p.instance, static_cast<uint32_t>(instance_names_.size()));
    if (new_inst) instance_names_.push_back(p.instance);
    auto [port, new_port] =
        port_ids_.try_emplace(std::make_pair(inst->second, std::string_view(p.port)),
                              static_cast<uint32_t>(port_instance_.size()));
    if (new_port) {
      port_instance_.push_back(inst->second);
      port_names_.push_back(p.port);
    }
    return port->second;
  }

  InstancePort port(uint32_t p) const {
    return InstancePort{std::string(instance_names_[port_instance_[p]]),
                        std::string(port_names_[p])};
  }

  // From a port of a removed instance, across it and along the net at its
  // other port, until a port of a kept instance: that port, or kNone when the
  // walk dead-ends (the other side is unconnected or only exposed) or runs
  // around a ring of removed instances. Every port on a walk has the same
  // answer, so answers are memoised and each port is walked at most once.
  uint32_t follow(uint32_t start) {
    ++walk_;
    path_.clear();
    uint32_t cur = start, answer = kNone;
    for (;;) {
      if (!removed_[port_instance_[cur]]) {
        answer = cur;
        break;
      }
      if (memo_[cur] != kUnknown) {
        answer = memo_[cur];
        break;
      }
      if (visit_[cur] == walk_) break;  // a ring
      visit_[cur] = walk_;
      path_.push_back(cur);
      const Usage& u = usage_[port_instance_[cur]];
      uint32_t other = u.first == cur ? u.second : u.first;
      cur = other_end_[other];
      if (cur == kNone) break;
    }
    for (uint32_t p : path_) memo_[p] = answer;
    return answer;
  }

  const ExtractedNetlist& n_;
  std::unordered_map<std::string_view, uint32_t> instance_ids_;
  std::vector<std::string_view> instance_names_;
  std::unordered_map<std::pair<uint32_t, std::string_view>, uint32_t, PortKeyHash> port_ids_;
  std::vector<uint32_t> port_instance_;
  std::vector<std::string_view> port_names_;
  std::vector<std::pair<uint32_t, uint32_t>> net_ends_;
  std::vector<uint32_t> port_ends_;
  std::vector<Usage> usage_;
  std::vector<bool> removed_;
  std::vector<uint32_t> other_end_;
  std::vector<uint32_t> memo_;
  std::vector<uint32_t> visit_;
  std::vector<uint32_t> path_;
  uint32_t walk_ = 0;
};

}  // namespace

ExtractedNetlist remove_twoports(const ExtractedNetlist& netlist,
                                 const RemoveTwoportsFilter& filter) {
  return TwoportRemover(netlist, filter).run();
}

Netlist simplify_pl_netlist(const Netlist& netlist, const RemoveTwoportsFilter& filter) {
  ExtractedNetlist simplified = remove_twoports(extracted_from_netlist(netlist), filter);
  Netlist out;
  std::unordered_set<std::string_view> kept;
  for (const auto& [name, inst] : netlist.instances) {
    bool keep = false;
    if (!is_multi_element(inst)) {
      keep = simplified.instances.count(name) > 0;
    } else {
      for (uint64_t c = 0; c < inst.array->columns && !keep; ++c)
        for (uint64_t r = 0; r < inst.array->rows && !keep; ++r)
          keep = simplified.instances.count(array_element_name(name, c, r)) > 0;
    }
    if (!keep) continue;
    out.instances.insert_or_assign(name, inst);
    kept.insert(name);
  }
  out.nets = std::move(simplified.nets);
  for (auto it = simplified.ports.begin(); it != simplified.ports.end(); ++it)
    out.ports.insert_or_assign(it->first, std::move(it.value()));
  for (const auto& [name, placement] : netlist.placements) {
    if (kept.count(name) > 0) out.placements.insert_or_assign(name, placement);
  }
  out.extra = netlist.extra;
  return out;
}

pl_netlist::RecursiveNetlist simplify_recursive_netlist(
    const pl_netlist::RecursiveNetlist& schematic, const RemoveTwoportsFilter& filter) {
  pl_netlist::RecursiveNetlist out;
  out.reserve(schematic.size());
  for (const auto& [name, netlist] : schematic)
    out.insert_or_assign(name, simplify_pl_netlist(netlist, filter));
  return out;
}

}  // namespace tessik_netlist
