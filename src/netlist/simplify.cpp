#include "netlist/simplify.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/hash.h"
#include "base/interner.h"
#include "netlist/convert.h"

namespace tessik_netlist {

using pl_netlist::InstancePort;
using pl_netlist::Interner;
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

struct PortKeyHash {
  size_t operator()(const std::pair<uint32_t, std::string_view>& k) const noexcept {
    return pl_netlist::hash_combine(std::hash<std::string_view>{}(k.second), k.first);
  }
};

// A 64-bit finaliser (splitmix64): linear probing needs every bit of the
// hash to depend on every bit of the key, and the keys here are packed
// pairs of port ids.
uint64_t finalize(uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// A set of 64-bit keys other than UINT64_MAX, open addressing with linear
// probing, sized once for at most `expected` keys (the nets of a netlist): no
// allocation per key, one probe sequence in one flat array per insert.
class KeySet {
 public:
  explicit KeySet(size_t expected) {
    size_t capacity = 16;
    while (capacity < 2 * expected) capacity <<= 1;
    slots_.assign(capacity, kEmpty);
  }

  // False when `key` was already in the set.
  bool insert(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = finalize(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        return true;
      }
    }
  }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;
  std::vector<uint64_t> slots_;
};

// Working state of one remove_twoports call. Every instance name and every
// (instance, port) that the netlist mentions is interned once to a dense id
// (the only string hashing); the rest works on arrays indexed by those ids.
// Names are views into the input netlist, which outlives the call.
class TwoportRemover {
 public:
  TwoportRemover(const ExtractedNetlist& n, const RemoveTwoportsFilter& filter)
      : n_(n), instances_(n.instances.size()), ports_(2 * n.nets.size() + n.ports.size()) {
    net_ends_.reserve(n.nets.size());
    for (const Net& net : n.nets) net_ends_.emplace_back(intern(net.p1), intern(net.p2));
    port_ends_.reserve(n.ports.size());
    for (const auto& [name, end] : n.ports) port_ends_.push_back(intern(end));
    // Port usage: the distinct ports per instance, counted up to "three or
    // more"; all the two-port test and the follow step need.
    usage_.assign(instances_.size(), Usage{});
    for (uint32_t p = 0; p < ports_.size(); ++p) usage_[instance_of(p)].add(p);
    removed_.assign(instances_.size(), false);
    instance_ids_.reserve(n.instances.size());
    for (const auto& [name, component] : n.instances) {
      uint32_t id = instances_.find(name);
      instance_ids_.push_back(id);
      if (id != kNone && usage_[id].count == 2 && filter.allows(component)) removed_[id] = true;
    }
    // Other end of the last net at each port of a removed instance.
    other_end_.assign(ports_.size(), kNone);
    for (auto [a, b] : net_ends_) {
      if (removed_[instance_of(a)]) other_end_[a] = b;
      if (removed_[instance_of(b)]) other_end_[b] = a;
    }
    memo_.assign(ports_.size(), kUnknown);
    visit_.assign(ports_.size(), 0);
  }

  ExtractedNetlist run() {
    ExtractedNetlist out;
    out.nets.reserve(n_.nets.size());
    // Ends are distinct ids below 2^32 - 2, so no key is UINT64_MAX.
    KeySet emitted(n_.nets.size());
    for (size_t k = 0; k < n_.nets.size(); ++k) {
      auto [a, b] = net_ends_[k];
      bool r1 = removed_[instance_of(a)], r2 = removed_[instance_of(b)];
      if (r1 && r2) continue;
      uint32_t e1 = r1 ? follow(a) : a;
      uint32_t e2 = r2 ? follow(b) : b;
      if (e1 == kNone || e2 == kNone) continue;
      // The unordered pair of ends; ids identify ports exactly.
      uint64_t key = (uint64_t{std::min(e1, e2)} << 32) | std::max(e1, e2);
      if (!emitted.insert(key)) continue;
      const Net& net = n_.nets[k];
      out.nets.push_back(Net{r1 ? port(e1) : net.p1, r2 ? port(e2) : net.p2});
    }
    size_t k = 0;
    for (const auto& [name, end] : n_.ports) {
      uint32_t p = port_ends_[k++];
      if (!removed_[instance_of(p)]) {
        out.ports.insert_or_assign(name, end);
      } else if (uint32_t e = follow(p); e != kNone) {
        out.ports.insert_or_assign(name, port(e));
      }
    }
    size_t kept = 0;
    for (uint32_t id : instance_ids_) kept += id == kNone || !removed_[id];
    out.instances.reserve(kept);
    k = 0;
    for (const auto& [name, component] : n_.instances) {
      uint32_t id = instance_ids_[k++];
      if (id == kNone || !removed_[id]) out.instances.insert_or_assign(name, component);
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
    return ports_.intern({instances_.intern(p.instance), p.port});
  }

  uint32_t instance_of(uint32_t port) const { return ports_.key(port).first; }

  InstancePort port(uint32_t p) const {
    return InstancePort{std::string(instances_.key(instance_of(p))),
                        std::string(ports_.key(p).second)};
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
      if (!removed_[instance_of(cur)]) {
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
      const Usage& u = usage_[instance_of(cur)];
      uint32_t other = u.first == cur ? u.second : u.first;
      cur = other_end_[other];
      if (cur == kNone) break;
    }
    for (uint32_t p : path_) memo_[p] = answer;
    return answer;
  }

  const ExtractedNetlist& n_;
  Interner<std::string_view, std::hash<std::string_view>> instances_;
  Interner<std::pair<uint32_t, std::string_view>, PortKeyHash> ports_;
  std::vector<std::pair<uint32_t, uint32_t>> net_ends_;
  std::vector<uint32_t> port_ends_;
  std::vector<uint32_t> instance_ids_;  // per input instance, in order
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
  out.instances.reserve(simplified.instances.size());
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
  }
  out.nets = std::move(simplified.nets);
  for (auto it = simplified.ports.begin(); it != simplified.ports.end(); ++it)
    out.ports.insert_or_assign(it->first, std::move(it.value()));
  for (const auto& [name, placement] : netlist.placements) {
    if (out.instances.count(name) > 0) out.placements.insert_or_assign(name, placement);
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
