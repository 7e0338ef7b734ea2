#include "netlist/simplify.h"

#include <optional>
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

// A port as two views into the input netlist's strings (which outlive the
// whole operation), so the working maps copy no text.
struct PortView {
  std::string_view instance;
  std::string_view port;
  friend bool operator==(const PortView&, const PortView&) = default;
};

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct PortViewHash {
  size_t operator()(const PortView& p) const noexcept {
    return mix(std::hash<std::string_view>{}(p.instance), std::hash<std::string_view>{}(p.port));
  }
};

struct PairHash {
  size_t operator()(const std::pair<PortView, PortView>& p) const noexcept {
    return mix(PortViewHash{}(p.first), PortViewHash{}(p.second));
  }
};

PortView view(const InstancePort& p) { return {p.instance, p.port}; }

// Distinct port names of one instance, counted up to "more than two": all
// that the two-port test and the follow step need, in O(1) per reference.
struct Usage {
  std::string_view first, second;
  uint8_t count = 0;  // 0, 1, 2, or 3 for "three or more"
  void add(std::string_view port) {
    if (count >= 1 && port == first) return;
    if (count >= 2 && port == second) return;
    if (count == 0) {
      first = port;
    } else if (count == 1) {
      second = port;
    }
    if (count < 3) ++count;
  }
};

class TwoportRemover {
 public:
  TwoportRemover(const ExtractedNetlist& n, const RemoveTwoportsFilter& filter) : n_(n) {
    for (const Net& net : n.nets) {
      usage_[net.p1.instance].add(net.p1.port);
      usage_[net.p2.instance].add(net.p2.port);
    }
    for (const auto& [name, end] : n.ports) usage_[end.instance].add(end.port);
    for (const auto& [name, component] : n.instances) {
      auto it = usage_.find(name);
      if (it != usage_.end() && it->second.count == 2 && filter.allows(component)) {
        removed_.insert(name);
      }
    }
    for (const Net& net : n.nets) {
      if (is_removed(net.p1.instance)) other_end_.insert_or_assign(view(net.p1), view(net.p2));
      if (is_removed(net.p2.instance)) other_end_.insert_or_assign(view(net.p2), view(net.p1));
    }
  }

  ExtractedNetlist run() {
    ExtractedNetlist out;
    std::unordered_set<std::pair<PortView, PortView>, PairHash> emitted;
    for (const Net& net : n_.nets) {
      bool r1 = is_removed(net.p1.instance), r2 = is_removed(net.p2.instance);
      if (r1 && r2) continue;
      std::optional<PortView> e1 = r1 ? follow(view(net.p1)) : view(net.p1);
      std::optional<PortView> e2 = r2 ? follow(view(net.p2)) : view(net.p2);
      if (!e1 || !e2) continue;
      auto key = std::make_pair(*e1, *e2);
      if (std::make_pair(e2->instance, e2->port) < std::make_pair(e1->instance, e1->port)) {
        std::swap(key.first, key.second);
      }
      if (!emitted.insert(key).second) continue;
      out.nets.push_back(Net{port(*e1), port(*e2)});
    }
    for (const auto& [name, end] : n_.ports) {
      if (!is_removed(end.instance)) {
        out.ports.insert_or_assign(name, end);
        continue;
      }
      if (auto e = follow(view(end))) out.ports.insert_or_assign(name, port(*e));
    }
    for (const auto& [name, component] : n_.instances) {
      if (!is_removed(name)) out.instances.insert_or_assign(name, component);
    }
    return out;
  }

 private:
  static InstancePort port(PortView p) {
    return InstancePort{std::string(p.instance), std::string(p.port)};
  }

  bool is_removed(std::string_view instance) const { return removed_.count(instance) > 0; }

  // From a port of a removed instance, across it and along the net at its
  // other port, until a port of a kept instance: that port, or nothing when
  // the walk dead-ends or loops. Every port on a walk gets the same answer,
  // so it is memoised and each port is walked at most once overall.
  std::optional<PortView> follow(PortView start) {
    std::vector<PortView> path;
    std::unordered_set<PortView, PortViewHash> on_path;
    std::optional<PortView> answer;
    PortView cur = start;
    for (;;) {
      if (!is_removed(cur.instance)) {
        answer = cur;
        break;
      }
      if (auto m = memo_.find(cur); m != memo_.end()) {
        answer = m->second;
        break;
      }
      if (!on_path.insert(cur).second) break;  // a ring of removed instances
      path.push_back(cur);
      const Usage& u = usage_.find(cur.instance)->second;
      std::string_view other = u.first == cur.port ? u.second : u.first;
      auto next = other_end_.find(PortView{cur.instance, other});
      if (next == other_end_.end()) break;  // unconnected or only exposed
      cur = next->second;
    }
    for (const PortView& p : path) memo_.emplace(p, answer);
    return answer;
  }

  const ExtractedNetlist& n_;
  std::unordered_map<std::string_view, Usage> usage_;
  std::unordered_set<std::string_view> removed_;
  std::unordered_map<PortView, PortView, PortViewHash> other_end_;
  std::unordered_map<PortView, std::optional<PortView>, PortViewHash> memo_;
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
