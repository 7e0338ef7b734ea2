#include "core/lvs/compare.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/disjoint_sets.h"
#include "base/hash.h"
#include "base/interner.h"
#include "base/prefetch.h"
#include "core/extract/extractor.h"
#include "core/parallel.h"

namespace tessik_core::lvs {

using netlist::types::NetEnds;

namespace {

using NameIds = pl_netlist::Interner<std::string_view>;
constexpr uint32_t kNone = NameIds::kNone;
static_assert(tessik_netlist::InstanceTable::kNoRow == kNone);

using Use = std::pair<uint32_t, uint32_t>;  // (instance id, port-name id)

NetError two_port_error(NetError::Kind kind, InstancePort a, InstancePort b) {
  NetError e;
  e.kind = kind;
  e.ports.emplace_back(std::move(a));
  e.ports.emplace_back(std::move(b));
  return e;
}

}  // namespace

// Instances are numbered by the layout's instance table (id i is its i-th
// entry, found through the table's own index), then names that only nets or
// top-level ports use. Port names are interned once and ranked by text, so
// each instance's connected ports lie in name order.
struct ConnectivityGraph::Tables {
  const ExtractedNetlist* layout = nullptr;
  size_t table_size = 0;                    // ids below this are in the instance table
  NameIds extra;                            // instance names outside the table: id table_size + k
  NameIds port_texts;                       // distinct port names
  std::vector<uint32_t> port_rank;          // of each port-name id, in text order
  std::vector<uint32_t> schematic_ids;      // of each schematic instance-table entry, or kNone
  std::vector<uint32_t> schematic_net_ids;  // of the two ends of each schematic net, or kNone
  std::vector<uint8_t> in_schematic;
  std::vector<uint8_t> traversable;
  bool any_count = false;  // whether any instance has a port count
  // Connected ports of instance i: port ids port_begin[i] .. port_begin[i + 1].
  std::vector<uint32_t> port_begin;
  std::vector<uint32_t> port_name;  // port-name id of each port
  std::vector<uint32_t> port_instance;
  std::vector<uint32_t> partner;
  std::vector<uint32_t> net_ports;  // the two ends of each layout net
  // Trace scratch: a port or instance is in this trace's visited set when
  // its stamp equals the trace's.
  mutable std::vector<uint32_t> port_stamp;
  mutable std::vector<uint32_t> instance_stamp;
  mutable uint32_t stamp = 0;

  size_t instance_count() const { return table_size + extra.size(); }
  bool in_layout(uint32_t i) const { return i < table_size; }
  uint32_t table_id(std::string_view name) const {
    return table_id(name, layout->instances.hash(name));
  }
  // `h` is the table's hash of `name`.
  uint32_t table_id(std::string_view name, uint64_t h) const {
    const size_t row = layout->instances.row_of(name, h);
    return row == tessik_netlist::InstanceTable::npos ? kNone : static_cast<uint32_t>(row);
  }
  uint32_t extra_id(std::string_view name) const {
    const uint32_t k = extra.find(name);
    return k == kNone ? kNone : static_cast<uint32_t>(table_size + k);
  }
  uint32_t instance_id(std::string_view name) const {
    const uint32_t i = table_id(name);
    return i != kNone ? i : extra_id(name);
  }
  uint32_t instance_id_or_add(std::string_view name) {
    const uint32_t i = table_id(name);
    return i != kNone ? i : static_cast<uint32_t>(table_size + extra.intern(name));
  }
  std::string_view instance_name(uint32_t i) const {
    return in_layout(i) ? std::string_view(layout->instances.nth(i)->first)
                        : extra.key(static_cast<uint32_t>(i - table_size));
  }
  std::string_view component(uint32_t i) const { return layout->instances.nth(i)->second; }
  void prefetch_row(uint32_t i) const {
    if (in_layout(i)) tessik_core::prefetch(&*layout->instances.nth(i));
  }

  uint32_t port_id(uint32_t instance, std::string_view port) const {
    return port_id_of_name(instance, port_texts.find(port));
  }
  // The same with the port's name given by its id in port_texts.
  uint32_t port_id_of_name(uint32_t instance, uint32_t name) const {
    if (instance == kNone || name == kNone) return kNone;
    const uint32_t rank = port_rank[name];
    const auto first = port_name.begin() + port_begin[instance];
    const auto last = port_name.begin() + port_begin[instance + 1];
    const auto it = std::lower_bound(first, last, rank,
                                     [this](uint32_t id, uint32_t r) { return port_rank[id] < r; });
    if (it == last || *it != name) return kNone;
    return static_cast<uint32_t>(it - port_name.begin());
  }
  uint32_t port_id(std::string_view instance, std::string_view port) const {
    return port_id(instance_id(instance), port);
  }
  std::string_view instance_of(uint32_t port) const { return instance_name(port_instance[port]); }
  std::string_view port_text(uint32_t port) const { return port_texts.key(port_name[port]); }
  InstancePort port(uint32_t p) const {
    return {std::string(instance_of(p)), std::string(port_text(p))};
  }
  // (instance, port) byte-wise.
  bool less(uint32_t a, uint32_t b) const {
    if (port_instance[a] != port_instance[b]) return instance_of(a) < instance_of(b);
    return port_rank[port_name[a]] < port_rank[port_name[b]];
  }

  // Numbers the distinct ports among `uses`: the ports of instance i become
  // ids port_begin[i] .. port_begin[i + 1], in name order. A counting sort by
  // instance, then a sort of each instance's few names.
  void number_ports(const std::vector<Use>& uses) {
    const size_t instances = instance_count();
    port_rank.assign(port_texts.size(), 0);
    {
      std::vector<uint32_t> by_text(port_texts.size());
      for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
      std::sort(by_text.begin(), by_text.end(),
                [this](uint32_t a, uint32_t b) { return port_texts.key(a) < port_texts.key(b); });
      for (uint32_t r = 0; r < by_text.size(); ++r) port_rank[by_text[r]] = r;
    }
    port_begin.assign(instances + 1, 0);
    for (const auto& u : uses) ++port_begin[u.first + 1];
    for (size_t i = 0; i < instances; ++i) port_begin[i + 1] += port_begin[i];
    port_name.resize(uses.size());
    {
      std::vector<uint32_t> cursor(port_begin.begin(), port_begin.end() - 1);
      for (const auto& u : uses) port_name[cursor[u.first]++] = u.second;
    }
    port_instance.clear();
    port_instance.reserve(port_name.size());
    uint32_t out = 0;
    auto by_rank = [this](uint32_t a, uint32_t b) { return port_rank[a] < port_rank[b]; };
    for (size_t i = 0; i < instances; ++i) {
      const auto first = port_name.begin() + port_begin[i];
      const auto last = port_name.begin() + port_begin[i + 1];
      if (last - first > 1) std::sort(first, last, by_rank);
      const auto unique_end = std::unique(first, last);
      port_begin[i] = out;
      for (auto it = first; it != unique_end; ++it) {
        port_name[out++] = *it;
        port_instance.push_back(static_cast<uint32_t>(i));
      }
    }
    port_begin[instances] = out;
    port_name.resize(out);
    port_name.shrink_to_fit();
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

namespace {

// Schematic connectivity as groups of ports: two distinct ports form a
// schematic pair exactly when they share a group, which is what the pair
// set of build_schematic_net_pairs holds, without listing every pair. Ports
// the layout connects keep their layout port ids; others are numbered after
// them by name.
class SchematicGroups {
 public:
  explicit SchematicGroups(size_t layout_ports)
      : layout_ports_(layout_ports), sets_(layout_ports) {}

  // The group member for a schematic port: `layout_port` when the layout
  // connects it, else an id of its own.
  uint32_t member(uint32_t layout_port, std::string_view instance, std::string_view port) {
    if (layout_port != kNone) return layout_port;
    const size_t id = layout_ports_ + others_.intern({instance, port});
    if (id == sets_.size()) sets_.add();
    return static_cast<uint32_t>(id);
  }
  void join(uint32_t a, uint32_t b) { sets_.unite(a, b); }
  // Whether the schematic connects two layout ports (distinct, one group).
  bool connects(uint32_t a, uint32_t b) { return a != b && sets_.find(a) == sets_.find(b); }

 private:
  size_t layout_ports_;
  DisjointSets<uint32_t> sets_;
  pl_netlist::Interner<std::pair<std::string_view, std::string_view>, pl_netlist::ViewPairHash>
      others_;
};

// From this many instance names on both sides, the schematic side is
// looked up on a second thread.
constexpr size_t kParallelNames = 50'000;

// The layout side of the graph: instance ids of the net ends and top-level
// ports, the ports numbered, partners, and the port counts.
void number_layout(ConnectivityGraph::Tables& t, const NetEnds& ends,
                   const gds::ComponentPorts& component_ports) {
  const ExtractedNetlist& layout = *t.layout;
  std::vector<Use> uses;
  uses.reserve(ends.size() + layout.ports.size());
  // Compact ends share a few port names by id: each is interned once.
  std::vector<uint32_t> text_of_name(ends.port_name_count(), kNone);
  auto port_text = [&](size_t e) {
    const uint32_t name = ends.port_name_id(e);
    if (name == NetEnds::kNoName) return t.port_texts.intern(ends.port(e));
    uint32_t& text = text_of_name[name];
    if (text == kNone) text = t.port_texts.intern(ends.port(e));
    return text;
  };
  for (size_t e = 0; e < ends.size(); ++e) {
    const uint32_t row = ends.row(e);
    uses.emplace_back(row != NetEnds::kNoRow ? row : t.instance_id_or_add(ends.instance(e)),
                      port_text(e));
  }
  // Net ends come first in `uses`, two per net: their port ids are found
  // there once the ports are numbered.
  for (const auto& [name, ref] : layout.ports) {
    uses.emplace_back(t.instance_id_or_add(ref.instance), t.port_texts.intern(ref.port));
  }
  const size_t instances = t.instance_count();
  t.number_ports(uses);

  t.partner.assign(t.port_name.size(), kNone);
  t.net_ports.resize(ends.size());
  // Second ends lie anywhere: the bounds of each one's ports are asked for
  // a few nets ahead, and the names they bound a few nets after that.
  constexpr size_t kBoundsAhead = 16, kNamesAhead = 8;
  const size_t nets = ends.nets();
  for (size_t n = 0; n < nets; ++n) {
    if (n + kBoundsAhead < nets) prefetch(&t.port_begin[uses[2 * (n + kBoundsAhead) + 1].first]);
    if (n + kNamesAhead < nets) {
      prefetch(t.port_name.data() + t.port_begin[uses[2 * (n + kNamesAhead) + 1].first]);
    }
    const uint32_t a = t.port_id_of_name(uses[2 * n].first, uses[2 * n].second);
    const uint32_t b = t.port_id_of_name(uses[2 * n + 1].first, uses[2 * n + 1].second);
    t.net_ports[2 * n] = a;
    t.net_ports[2 * n + 1] = b;
    t.partner[a] = b;
    t.partner[b] = a;
  }
  std::vector<Use>().swap(uses);

  // Port counts by the extraction's rule (instance_port_count) over the
  // distinct connected ports of each instance.
  NameIds known;  // component names, looked up by view
  std::vector<const std::vector<std::string>*> known_ports;
  for (const auto& [component, ports] : component_ports) {
    known.intern(component);
    known_ports.push_back(&ports);
  }
  std::vector<const std::vector<std::string>*> ports_of(instances, nullptr);
  {
    // Components come in runs of one name: look each run up once.
    std::string_view last;
    uint32_t last_id = kNone;
    size_t i = 0;
    for (const auto& [name, component] : layout.instances) {
      if (i == 0 || component != last) {
        last = component;
        last_id = known.find(component);
      }
      if (last_id != kNone) ports_of[i] = known_ports[last_id];
      ++i;
    }
  }
  // Two-port instances, before the schematic's names rule some out.
  t.any_count = false;
  t.traversable.assign(instances, 0);
  for (size_t i = 0; i < instances; ++i) {
    const size_t count =
        netlist::instance_port_count(ports_of[i], t.port_begin[i + 1] - t.port_begin[i]);
    t.any_count = t.any_count || count != netlist::kNoPortCount;
    t.traversable[i] = count == 2;
  }
}

}  // namespace

ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& layout,
                                     const gds::ComponentPorts& component_ports,
                                     const ExtractedNetlist& schematic)
    : ConnectivityGraph(layout, NetEnds(layout), component_ports, schematic) {}

ConnectivityGraph::ConnectivityGraph(const ExtractedNetlist& layout, const NetEnds& ends,
                                     const gds::ComponentPorts& component_ports,
                                     const ExtractedNetlist& schematic)
    : tables_(std::make_unique<Tables>()) {
  Tables& t = *tables_;
  t.layout = &layout;
  t.table_size = layout.instances.size();
  // The schematic's names are found in the instance table on a second
  // thread while this one numbers the layout's ports; names the table lacks
  // are looked up among the other layout names once both are done.
  run_both(
      layout.instances.size() + schematic.instances.size() >= kParallelNames,
      [&] {
        const auto& table = layout.instances;
        t.schematic_ids = table.rows_of(schematic.instances.size(), [&](size_t k) {
          return std::string_view(schematic.instances.nth(k)->first);
        });
        // Net ends mostly name schematic instances, whose ids are known by
        // now: the schematic's smaller table finds them.
        const auto& nets = schematic.nets;
        auto end_name = [&nets](size_t e) -> std::string_view {
          return e % 2 == 0 ? nets[e / 2].p1.instance : nets[e / 2].p2.instance;
        };
        t.schematic_net_ids.resize(2 * nets.size());
        schematic.instances.for_each_hashed(2 * nets.size(), end_name, [&](size_t e, uint64_t h) {
          const size_t row = schematic.instances.row_of(end_name(e), h);
          t.schematic_net_ids[e] = row != tessik_netlist::InstanceTable::npos
                                       ? t.schematic_ids[row]
                                       : t.table_id(end_name(e), h);
        });
      },
      [&] { number_layout(t, ends, component_ports); });
  if (t.extra.size() > 0) {
    size_t row = 0;
    for (const auto& [name, component] : schematic.instances) {
      uint32_t& i = t.schematic_ids[row++];
      if (i == kNone) i = t.extra_id(name);
    }
    for (size_t n = 0; n < schematic.nets.size(); ++n) {
      const auto& net = schematic.nets[n];
      uint32_t& a = t.schematic_net_ids[2 * n];
      uint32_t& b = t.schematic_net_ids[2 * n + 1];
      if (a == kNone) a = t.extra_id(net.p1.instance);
      if (b == kNone) b = t.extra_id(net.p2.instance);
    }
  }
  const size_t instances = t.instance_count();
  t.in_schematic.assign(instances, 0);
  for (const uint32_t i : t.schematic_ids) {
    if (i != kNone) t.in_schematic[i] = 1;
  }
  for (size_t i = 0; i < instances; ++i) {
    t.traversable[i] = t.any_count && t.traversable[i] && !t.in_schematic[i];
  }
  t.port_stamp.assign(t.port_name.size(), 0);
  t.instance_stamp.assign(instances, 0);
}

ConnectivityGraph::~ConnectivityGraph() = default;

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  const uint32_t i = tables_->instance_id(instance);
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
  for (uint32_t i : through) out.through.emplace_back(t.instance_name(i));
  return out;
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic,
                             const netlist::types::ExtractionResult& layout,
                             const std::vector<InstancePort>& open_ports,
                             const gds::ComponentPorts& component_ports) {
  using Kind = NetError::Kind;
  const ExtractedNetlist& lay = layout.netlist;
  LvsResult result;
  const NetEnds ends(layout);
  const ConnectivityGraph graph(lay, ends, component_ports, schematic);
  const auto& t = graph.tables();

  // Instances. Each partner's row is asked for a few instances ahead.
  constexpr size_t kAhead = 8;
  size_t row = 0;
  for (const auto& [name, component] : schematic.instances) {
    if (row + kAhead < t.schematic_ids.size()) t.prefetch_row(t.schematic_ids[row + kAhead]);
    const uint32_t i = t.schematic_ids[row++];
    if (i == kNone || !t.in_layout(i)) {
      result.instance_errors.push_back({InstanceError::MissingInLayout{name, component}});
    } else if (t.component(i) != component) {
      result.instance_errors.push_back(
          {InstanceError::ComponentMismatch{name, component, std::string(t.component(i))}});
    }
  }
  // Schematic nets: found when a trace from either end reaches the other.
  // The schematic's port groups are needed when layout connections between
  // schematic instances are checked below.
  const bool check_layout_nets = ends.size() > 0 && !schematic.instances.empty();
  std::optional<SchematicGroups> groups;
  if (check_layout_nets) groups.emplace(t.port_name.size());
  std::vector<uint8_t> passed(t.instance_count(), 0);
  std::vector<uint32_t> through;
  for (size_t n = 0; n < schematic.nets.size(); ++n) {
    const auto& net = schematic.nets[n];
    const uint32_t i1 = t.schematic_net_ids[2 * n];
    const uint32_t i2 = t.schematic_net_ids[2 * n + 1];
    const uint32_t a = t.port_id(i1, net.p1.port);
    const uint32_t b = t.port_id(i2, net.p2.port);
    if (groups) {
      groups->join(groups->member(a, net.p1.instance, net.p1.port),
                   groups->member(b, net.p2.instance, net.p2.port));
    }
    if (i1 == kNone || !t.in_layout(i1) || i2 == kNone || !t.in_layout(i2)) continue;
    // A port id stands for one (instance, port): a trace reaches the other
    // end exactly when it ends on that end's id.
    bool found = b != kNone && t.trace(a, through) == b;
    if (!found) found = a != kNone && t.trace(b, through) == a;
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

  // Layout connections between schematic instances that the schematic
  // lacks, each pair once, lesser port first, in the order first seen.
  if (check_layout_nets) {
    // Pairs (smaller id << 32 | larger id) numbered in the order first seen,
    // put in name order when reported.
    pl_netlist::Interner<uint64_t> recorded;
    // A net's far end and the first step of its trace are asked for a few
    // nets ahead.
    constexpr size_t kNetsAhead = 8;
    for (size_t n = 0; n < ends.nets(); ++n) {
      if (n + kNetsAhead < ends.nets()) {
        const uint32_t near = t.net_ports[2 * (n + kNetsAhead)];
        const uint32_t far = t.net_ports[2 * (n + kNetsAhead) + 1];
        prefetch(&t.port_instance[far]);
        prefetch(&t.partner[near]);
        prefetch(&t.partner[far]);
      }
      uint32_t start = t.net_ports[2 * n];
      if (!t.in_schematic[t.port_instance[start]]) {
        start = t.net_ports[2 * n + 1];
        if (!t.in_schematic[t.port_instance[start]]) continue;
      }
      uint32_t end = t.trace(start, through);
      if (end == kNone || !t.in_schematic[t.port_instance[end]]) continue;
      if (end < start) std::swap(start, end);
      if (!groups->connects(start, end)) recorded.intern(uint64_t{start} << 32 | end);
    }
    for (uint32_t k = 0; k < recorded.size(); ++k) {
      uint32_t a = static_cast<uint32_t>(recorded.key(k) >> 32);
      uint32_t b = static_cast<uint32_t>(recorded.key(k));
      if (t.less(b, a)) std::swap(a, b);
      result.net_errors.push_back(two_port_error(Kind::MissingInSchematic, t.port(a), t.port(b)));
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

  result.open_errors = open_errors_of(open_ports);
  result.ok = result.all_empty();
  return result;
}

std::vector<OpenError> open_errors_of(const std::vector<InstancePort>& open_ports) {
  std::vector<OpenError> errors;
  errors.reserve(open_ports.size());
  for (const auto& p : open_ports) errors.push_back({{p}});
  return errors;
}

}  // namespace tessik_core::lvs
