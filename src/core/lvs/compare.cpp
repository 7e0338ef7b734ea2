#include "core/lvs/compare.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "schematic/interner.h"

namespace tessik_core::lvs {

namespace {

using NameIds = pl_netlist::Interner<std::string_view>;
constexpr uint32_t kNone = NameIds::kNone;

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
  owner.clear();
  owner.reserve(names.size());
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
  if (instance == kNone) return kNone;
  const auto first = names.begin() + begin[instance];
  const auto last = names.begin() + begin[instance + 1];
  const auto it = std::lower_bound(first, last, port);
  if (it == last || *it != port) return kNone;
  return static_cast<uint32_t>(it - names.begin());
}

// Schematic connectivity as groups of ports: two distinct ports form a
// schematic pair exactly when they share a group, which is what the pair
// set of build_schematic_net_pairs holds, without listing every pair.
class SchematicGroups {
 public:
  explicit SchematicGroups(const std::vector<pl_netlist::Net>& nets) {
    std::vector<Use> uses;
    uses.reserve(2 * nets.size());
    ids_.reserve(nets.size());
    for (const auto& net : nets) {
      uses.emplace_back(ids_.intern(net.p1.instance), net.p1.port);
      uses.emplace_back(ids_.intern(net.p2.instance), net.p2.port);
    }
    std::vector<uint32_t> owner;
    number_ports(uses, ids_.size(), begin_, ports_, owner);
    parent_.resize(ports_.size());
    for (uint32_t i = 0; i < parent_.size(); ++i) parent_[i] = i;
    size_.assign(ports_.size(), 1);
    for (const auto& net : nets) {
      join(id(net.p1.instance, net.p1.port), id(net.p2.instance, net.p2.port));
    }
  }

  // Whether the schematic connects the two ports (distinct ports of one group).
  bool connects(std::string_view ia, std::string_view pa, std::string_view ib,
                std::string_view pb) {
    const uint32_t a = id(ia, pa);
    const uint32_t b = id(ib, pb);
    return a != kNone && b != kNone && a != b && root(a) == root(b);
  }

 private:
  uint32_t id(std::string_view instance, std::string_view port) const {
    return find_port(begin_, ports_, ids_.find(instance), port);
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

  NameIds ids_;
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

// Instances are numbered in first-seen order: the layout's instance table
// first (so id i is its i-th entry), then names that only nets or top-level
// ports use.
struct ConnectivityGraph::Tables {
  NameIds instances;
  size_t table_size = 0;                    // ids below this are in the instance table
  std::vector<std::string_view> component;  // of the instance-table entries
  std::vector<uint8_t> in_schematic;
  std::vector<uint8_t> traversable;
  // Connected ports of instance i: port ids port_begin[i] .. port_begin[i + 1].
  std::vector<uint32_t> port_begin;
  std::vector<std::string_view> port_names;
  std::vector<uint32_t> port_instance;
  std::vector<uint32_t> partner;
  std::vector<uint32_t> net_ports;  // the two ends of each layout net
  // Trace scratch: a port or instance is in this trace's visited set when
  // its stamp equals the trace's.
  mutable std::vector<uint32_t> port_stamp;
  mutable std::vector<uint32_t> instance_stamp;
  mutable uint32_t stamp = 0;

  bool in_layout(uint32_t i) const { return i < table_size; }
  uint32_t port_id(uint32_t instance, std::string_view port) const {
    return find_port(port_begin, port_names, instance, port);
  }
  uint32_t port_id(std::string_view instance, std::string_view port) const {
    return port_id(instances.find(instance), port);
  }
  std::string_view instance_of(uint32_t port) const { return instances.key(port_instance[port]); }
  InstancePort port(uint32_t p) const {
    return {std::string(instance_of(p)), std::string(port_names[p])};
  }
  // (instance, port) byte-wise.
  bool less(uint32_t a, uint32_t b) const {
    const auto ia = instance_of(a);
    const auto ib = instance_of(b);
    return ia != ib ? ia < ib : port_names[a] < port_names[b];
  }
  bool is(uint32_t p, const InstancePort& q) const {
    return p != kNone && instance_of(p) == q.instance && port_names[p] == q.port;
  }

  // The end port of the trace from `start`, kNone when it fails; `through`
  // receives the instances walked through.
  uint32_t trace(uint32_t start, std::vector<uint32_t>& through) const {
    through.clear();
    if (start == kNone || partner[start] == kNone) return kNone;
    if (++stamp == 0) {  // the stamps wrapped: forget every earlier trace
      std::fill(port_stamp.begin(), port_stamp.end(), 0);
      std::fill(instance_stamp.begin(), instance_stamp.end(), 0);
      stamp = 1;
    }
    port_stamp[start] = stamp;
    uint32_t current = partner[start];
    while (traversable[port_instance[current]]) {
      if (port_stamp[current] == stamp) break;  // a loop of routing pieces
      port_stamp[current] = stamp;
      const uint32_t piece = port_instance[current];
      if (instance_stamp[piece] != stamp) {
        instance_stamp[piece] = stamp;
        through.push_back(piece);
      }
      // Leave the piece by its first other connected port.
      uint32_t other = kNone;
      for (uint32_t p = port_begin[piece]; p < port_begin[piece + 1]; ++p) {
        if (p != current) {
          other = p;
          break;
        }
      }
      if (other == kNone) return kNone;             // connected on one side only
      if (partner[other] == kNone) return current;  // the route stops inside
      current = partner[other];
    }
    return current;
  }
};

ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& layout,
                                     const gds::ComponentPorts& component_ports,
                                     const ExtractedNetlist& schematic)
    : tables_(std::make_unique<Tables>()) {
  Tables& t = *tables_;
  t.instances.reserve(layout.instances.size());
  t.component.reserve(layout.instances.size());
  for (const auto& [name, component] : layout.instances) {
    t.instances.intern(name);
    t.component.push_back(component);
  }
  t.table_size = t.instances.size();
  std::vector<Use> uses;
  uses.reserve(2 * layout.nets.size() + layout.ports.size());
  for (const auto& net : layout.nets) {
    uses.emplace_back(t.instances.intern(net.p1.instance), net.p1.port);
    uses.emplace_back(t.instances.intern(net.p2.instance), net.p2.port);
  }
  // Net ends come first in `uses`, two per net: keep their instances.
  t.net_ports.resize(uses.size());
  for (size_t i = 0; i < uses.size(); ++i) t.net_ports[i] = uses[i].first;
  for (const auto& [name, ref] : layout.ports) {
    uses.emplace_back(t.instances.intern(ref.instance), ref.port);
  }
  const size_t instances = t.instances.size();
  number_ports(uses, instances, t.port_begin, t.port_names, t.port_instance);

  t.partner.assign(t.port_names.size(), kNone);
  for (size_t n = 0; n < layout.nets.size(); ++n) {
    const auto& net = layout.nets[n];
    const uint32_t a = t.port_id(t.net_ports[2 * n], net.p1.port);
    const uint32_t b = t.port_id(t.net_ports[2 * n + 1], net.p2.port);
    t.net_ports[2 * n] = a;
    t.net_ports[2 * n + 1] = b;
    t.partner[a] = b;
    t.partner[b] = a;
  }

  // Port counts as count_instance_ports gives them: the component's port
  // list for a known component, else the distinct connected ports of an
  // instance that nets or top-level ports name; no count otherwise.
  constexpr size_t kNoCount = SIZE_MAX;
  NameIds known;  // component names, looked up by view
  std::vector<size_t> known_count;
  for (const auto& [component, ports] : component_ports) {
    known.intern(component);
    known_count.push_back(ports.size());
  }
  std::vector<size_t> count(instances, kNoCount);
  for (size_t i = 0; i < t.table_size; ++i) {
    const uint32_t c = known.find(t.component[i]);
    if (c != kNone) count[i] = known_count[c];
  }
  bool any_count = false;
  for (size_t i = 0; i < instances; ++i) {
    const size_t connected = t.port_begin[i + 1] - t.port_begin[i];
    if (count[i] == kNoCount && connected > 0) count[i] = connected;
    any_count = any_count || count[i] != kNoCount;
  }
  t.in_schematic.assign(instances, 0);
  for (const auto& [name, component] : schematic.instances) {
    const uint32_t i = t.instances.find(name);
    if (i != kNone) t.in_schematic[i] = 1;
  }
  t.traversable.assign(instances, 0);
  for (size_t i = 0; i < instances; ++i) {
    t.traversable[i] = any_count && count[i] == 2 && !t.in_schematic[i];
  }
  t.port_stamp.assign(t.port_names.size(), 0);
  t.instance_stamp.assign(instances, 0);
}

ConnectivityGraph::~ConnectivityGraph() = default;

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  const uint32_t i = tables_->instances.find(instance);
  return i != kNone && tables_->traversable[i];
}

std::optional<TraceEnd> ConnectivityGraph::trace_path(std::string_view instance,
                                                      std::string_view port) const {
  const Tables& t = *tables_;
  std::vector<uint32_t> through;
  const uint32_t end = t.trace(t.port_id(instance, port), through);
  if (end == kNone) return std::nullopt;
  TraceEnd out;
  out.end = t.port(end);
  for (uint32_t i : through) out.through.emplace_back(t.instances.key(i));
  return out;
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic,
                             const netlist::types::ExtractionResult& layout,
                             const std::vector<InstancePort>& open_ports,
                             const gds::ComponentPorts& component_ports) {
  using Kind = NetError::Kind;
  const ExtractedNetlist& lay = layout.netlist;
  LvsResult result;
  const ConnectivityGraph graph(lay, component_ports, schematic);
  const auto& t = graph.tables();

  // Instances.
  for (const auto& [name, component] : schematic.instances) {
    const uint32_t i = t.instances.find(name);
    if (i == kNone || !t.in_layout(i)) {
      result.instance_errors.push_back({InstanceError::MissingInLayout{name, component}});
    } else if (t.component[i] != component) {
      result.instance_errors.push_back(
          {InstanceError::ComponentMismatch{name, component, std::string(t.component[i])}});
    }
  }
  // Schematic nets: found when a trace from either end reaches the other.
  std::vector<uint8_t> passed(t.instances.size(), 0);
  std::vector<uint32_t> through;
  for (const auto& net : schematic.nets) {
    const uint32_t i1 = t.instances.find(net.p1.instance);
    const uint32_t i2 = t.instances.find(net.p2.instance);
    if (i1 == kNone || !t.in_layout(i1) || i2 == kNone || !t.in_layout(i2)) continue;
    bool found = t.is(t.trace(t.port_id(i1, net.p1.port), through), net.p2);
    if (!found) found = t.is(t.trace(t.port_id(i2, net.p2.port), through), net.p1);
    if (found) {
      for (uint32_t i : through) passed[i] = 1;
    } else {
      result.net_errors.push_back(two_port_error(Kind::MissingInLayout, net.p1, net.p2));
    }
  }

  // Layout instances the schematic lacks, after the schematic's: routing
  // pieces (traced through, or two-port) are not extra instances.
  {
    uint32_t i = 0;  // the instance table's ids are its positions
    for (const auto& [name, component] : lay.instances) {
      if (!t.in_schematic[i] && !passed[i] && !t.traversable[i]) {
        result.instance_errors.push_back({InstanceError::MissingInSchematic{name, component}});
      }
      ++i;
    }
  }

  // Layout connections between schematic instances, each pair once, lesser
  // port first, in the order first seen.
  if (!lay.nets.empty() && !schematic.instances.empty()) {
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<uint32_t, uint32_t>> recorded;
    for (size_t n = 0; n < lay.nets.size(); ++n) {
      uint32_t start = t.net_ports[2 * n];
      if (!t.in_schematic[t.port_instance[start]]) {
        start = t.net_ports[2 * n + 1];
        if (!t.in_schematic[t.port_instance[start]]) continue;
      }
      uint32_t end = t.trace(start, through);
      if (end == kNone || !t.in_schematic[t.port_instance[end]]) continue;
      if (t.less(end, start)) std::swap(start, end);
      if (seen.insert(uint64_t{start} << 32 | end).second) recorded.emplace_back(start, end);
    }
    SchematicGroups groups(schematic.nets);
    for (const auto& [a, b] : recorded) {
      if (!groups.connects(t.instance_of(a), t.port_names[a], t.instance_of(b), t.port_names[b])) {
        result.net_errors.push_back(two_port_error(Kind::MissingInSchematic, t.port(a), t.port(b)));
      }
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

  for (const auto& p : open_ports) result.open_errors.push_back({{p}});
  result.ok = result.all_empty();
  return result;
}

}  // namespace tessik_core::lvs
