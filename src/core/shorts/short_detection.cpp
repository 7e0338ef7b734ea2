#include "core/shorts/short_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/disjoint_sets.h"
#include "base/hash.h"
#include "base/interner.h"
#include "core/extract/extractor.h"
#include "core/gds/metadata.h"
#include "core/gds/transform.h"
#include "core/shorts/cell_polygons.h"
#include "core/shorts/geometry.h"

namespace tessik_core::shorts {

namespace {

using geometry::Box;
using geometry::Int128;
using geometry::Region;

// Smallest overlap that is a short, square micrometres.
constexpr double kMinOverlapArea = 0.001;

struct PairHash {
  size_t operator()(const std::pair<size_t, size_t>& p) const noexcept {
    return pl_netlist::hash_combine(p.first * 0x9e3779b97f4a7c15ULL, p.second);
  }
};
using PairSet = std::unordered_set<std::pair<size_t, size_t>, PairHash>;

using Name = std::string_view;
// Instance names to dense numbers in first-seen order; the names are views
// of the netlist's strings, which outlive the table.
using NameIds = pl_netlist::Interner<Name>;

// Turns intersection pieces into overlap polygons: drops pieces smaller than
// the area threshold and pieces centred on a port. All comparisons are on the
// integer grid, where the thresholds are whole numbers (geometry.h), so an
// overlap of exactly 0.001 square micrometres stays and a centre exactly one
// tolerance from a port is dropped.
class OverlapFilter {
 public:
  OverlapFilter(double units_per_um, double tolerance, const netlist::types::PortPositions& ports)
      : scale_(units_per_um), ports_(ports) {
    min_twice_area_ = static_cast<Int128>(std::round(2.0L * kMinOverlapArea * scale_ * scale_));
    const double t = tolerance * scale_;
    if (std::isnan(t) || t < 0) {
      tolerance_ok_ = false;
    } else {
      tolerance_ = std::min(t, 1e15);
      const double r = std::round(tolerance_);
      tolerance_whole_ = std::fabs(tolerance_ - r) <= 1e-6 * std::max(1.0, r);
      if (tolerance_whole_) tolerance_ = r;
      cell_ = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(tolerance_)));
    }
  }

  std::vector<shapes::Polygon> filter(const std::vector<geometry::Piece>& pieces) {
    std::vector<shapes::Polygon> out;
    for (const auto& piece : pieces) {
      Int128 area = geometry::twice_signed_area(piece.outer);
      if (area < 0) area = -area;
      for (const auto& hole : piece.holes) {
        const Int128 h = geometry::twice_signed_area(hole);
        area -= h < 0 ? -h : h;
      }
      if (area < 0) area = -area;
      if (area < min_twice_area_ || piece.outer.empty()) continue;
      if (near_port(piece.outer)) continue;
      out.push_back(geometry::from_grid(piece.outer, scale_));
    }
    return out;
  }

 private:
  // Whether a port lies within the tolerance of the ring's centre in x and
  // in y; the centre is the mean of the closed ring's points (the first
  // point counted twice). Compared as n * port against the coordinate sums:
  // the ports that can qualify lie in [(s - bound) / n, (s + bound) / n] in
  // each axis, a few columns of the index.
  bool near_port(const geometry::Ring& ring) {
    if (!tolerance_ok_) return false;
    build_index();
    const Int128 n = static_cast<Int128>(ring.size()) + 1;
    Int128 sx = ring[0].x, sy = ring[0].y;
    for (const auto& p : ring) sx += p.x, sy += p.y;
    const Int128 bound =
        tolerance_whole_ ? n * static_cast<Int128>(tolerance_)
                         : static_cast<Int128>(std::floor(static_cast<long double>(n) *
                                                          static_cast<long double>(tolerance_)));
    const int64_t x0 = clamp_coordinate(ceil_div(sx - bound, n));
    const int64_t x1 = clamp_coordinate(floor_div(sx + bound, n));
    const int64_t y0 = clamp_coordinate(ceil_div(sy - bound, n));
    const int64_t y1 = clamp_coordinate(floor_div(sy + bound, n));
    if (x0 > x1 || y0 > y1) return false;
    const auto first = static_cast<int64_t>(floor_div(x0, cell_));
    const auto last = static_cast<int64_t>(floor_div(x1, cell_));
    for (int64_t column = first; column <= last; ++column) {
      auto it = std::lower_bound(index_.begin(), index_.end(),
                                 IndexedPort{column, y0, std::numeric_limits<int64_t>::min()});
      for (; it != index_.end() && it->column == column && it->y <= y1; ++it) {
        if (x0 <= it->x && it->x <= x1) return true;
      }
    }
    return false;
  }

  static Int128 floor_div(Int128 a, Int128 b) {  // b > 0
    const Int128 q = a / b;
    return q * b > a ? q - 1 : q;
  }
  static Int128 ceil_div(Int128 a, Int128 b) {  // b > 0
    const Int128 q = a / b;
    return q * b < a ? q + 1 : q;
  }
  static int64_t clamp_coordinate(Int128 v) {
    constexpr Int128 kLimit = Int128{1} << 62;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
  }

  int64_t on_grid(double um) const {
    constexpr int64_t kLimit = int64_t{1} << 62;
    return std::clamp(gds::round_to_i64(um * scale_), -kLimit, kLimit);
  }

  // Port positions on the grid in columns one tolerance wide, sorted by
  // column, then y: one sort, made when the first overlap needs it.
  void build_index() {
    if (built_) return;
    built_ = true;
    index_.reserve(ports_.size());
    for (const auto& [ref, port] : ports_) {
      const int64_t x = on_grid(port.x);
      index_.push_back({static_cast<int64_t>(floor_div(x, cell_)), on_grid(port.y), x});
    }
    std::sort(index_.begin(), index_.end());
  }

  struct IndexedPort {
    int64_t column;
    int64_t y;
    int64_t x;
    friend auto operator<=>(const IndexedPort&, const IndexedPort&) = default;
  };

  double scale_;
  const netlist::types::PortPositions& ports_;
  Int128 min_twice_area_ = 0;
  bool tolerance_ok_ = true;
  bool tolerance_whole_ = true;
  double tolerance_ = 0;
  int64_t cell_ = 1;
  bool built_ = false;
  std::vector<IndexedPort> index_;
};

// Whether two boxes share some area (not only an edge or a corner).
bool boxes_overlap(const Box& a, const Box& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

struct BoxEntry {
  size_t chain;
  Box box;
  int side;
};

// Pairs of entries on different sides (or, with one side, any two entries)
// whose boxes overlap with some area, as (side-0 chain, side-1 chain) or
// (smaller, larger). Boxes that only share an edge or a corner are left out:
// the shapes inside them can then meet on a line at most, and an overlap of
// no area is never a short. Most neighbours on a chip are of that kind (a
// route abuts its devices at their ports), so the pairs that remain are the
// few that need the polygon tests. Sort and sweep along the axis on which
// the boxes overlap least; n log n plus the number of boxes each box meets
// in that axis.
std::vector<std::pair<size_t, size_t>> overlapping_boxes(std::vector<BoxEntry> entries,
                                                         bool one_side) {
  std::vector<std::pair<size_t, size_t>> out;
  if (entries.size() < 2) return out;
  long double span[2] = {0, 0}, total[2] = {0, 0};
  Box all;
  for (const auto& e : entries) {
    all.add(e.box);
    total[0] += static_cast<long double>(e.box.x1) - e.box.x0;
    total[1] += static_cast<long double>(e.box.y1) - e.box.y0;
  }
  span[0] = static_cast<long double>(all.x1) - all.x0 + 1;
  span[1] = static_cast<long double>(all.y1) - all.y0 + 1;
  if (total[1] / span[1] < total[0] / span[0]) {
    for (auto& e : entries) e.box = Box{e.box.y0, e.box.x0, e.box.y1, e.box.x1};
  }
  std::sort(entries.begin(), entries.end(),
            [](const BoxEntry& a, const BoxEntry& b) { return a.box.x0 < b.box.x0; });
  for (size_t i = 0; i < entries.size(); ++i) {
    const BoxEntry& a = entries[i];
    for (size_t j = i + 1; j < entries.size() && entries[j].box.x0 < a.box.x1; ++j) {
      const BoxEntry& b = entries[j];
      if (b.box.y0 >= a.box.y1 || a.box.y0 >= b.box.y1) continue;
      if (one_side) {
        out.emplace_back(std::min(a.chain, b.chain), std::max(a.chain, b.chain));
      } else if (a.side != b.side) {
        out.emplace_back(a.side == 0 ? a.chain : b.chain, a.side == 0 ? b.chain : a.chain);
      }
    }
  }
  return out;
}

void sort_unique(std::vector<std::pair<size_t, size_t>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The chains' shapes on one layer, each chain's union made the first time a
// pair needs it: most chains only abut their neighbours and are never
// united, and a chain's union is the same whenever it is made.
class LayerRegions {
 public:
  LayerRegions(std::vector<ChainRings> chains, Layer layer)
      : chains_(std::move(chains)),
        layer_(layer),
        regions_(chains_.size()),
        state_(chains_.size(), kPending) {}

  const std::vector<ChainRings>& chains() const { return chains_; }

  // The shapes of `chain` on this layer, or null.
  const ChainRings* find(size_t chain) const {
    auto it = std::lower_bound(chains_.begin(), chains_.end(), chain,
                               [](const ChainRings& c, size_t k) { return c.chain < k; });
    return it != chains_.end() && it->chain == chain ? &*it : nullptr;
  }

  // The union of a chain's shapes here; null when the chain has none or the
  // polygon library failed on them (named in `warnings` once).
  const Region* region(const ChainRings* shapes, std::vector<std::string>* warnings) {
    if (shapes == nullptr) return nullptr;
    const size_t i = static_cast<size_t>(shapes - chains_.data());
    if (state_[i] == kPending) {
      auto united = unite_chain(chains_[i], layer_, warnings);
      state_[i] = united ? kUnited : kFailed;
      if (united) regions_[i] = std::move(*united);
    }
    return state_[i] == kUnited ? &regions_[i] : nullptr;
  }

  void add_boxes(int side, std::vector<BoxEntry>& out) const {
    for (const auto& c : chains_) out.push_back({c.chain, c.box, side});
  }

 private:
  enum State : uint8_t { kPending, kUnited, kFailed };
  std::vector<ChainRings> chains_;  // ascending chain
  Layer layer_;
  std::vector<Region> regions_;
  std::vector<State> state_;
};

std::vector<shapes::Polygon> overlaps_of(const Region& a, const Region& b, OverlapFilter& filter,
                                         std::vector<std::string>* warnings,
                                         const ChainAssignment& chains, size_t ca, size_t cb) {
  if (!geometry::intersects(a, b)) return {};
  std::string error;
  auto pieces = geometry::intersection(a, b, &error);
  if (!pieces) {
    if (warnings != nullptr) {
      warnings->push_back("the overlap of " + chains.chain_names[ca] + " and " +
                          chains.chain_names[cb] + " is skipped: " + error);
    }
    return {};
  }
  return filter.filter(*pieces);
}

}  // namespace

ChainAssignment assign_chains(const tessik_netlist::ExtractedNetlist& netlist,
                              const gds::ComponentPorts& component_ports) {
  // Every instance name gets a dense number in order of first appearance
  // (instance table, then net ends, then top-level ports); from there on the
  // working tables are flat arrays indexed by that number, built by counting
  // sorts, with no allocation per instance. Names are views of the netlist's
  // strings, which outlive this call. A fixed order keeps chain numbers,
  // route names and the order of the shorts the same from run to run.
  constexpr uint32_t kNone = NameIds::kNone;
  NameIds ids(netlist.instances.size() + netlist.nets.size() / 2 + 16);
  auto intern = [&ids](Name name) { return ids.intern(name); };
  std::vector<const std::string*> component;  // in the instance table, else null
  component.reserve(netlist.instances.size());
  for (const auto& [name, comp] : netlist.instances) {
    intern(name);
    component.push_back(&comp);
  }
  struct End {
    uint32_t id;
    Name port;
  };
  std::vector<End> net_ends;  // p1, p2 of every net, in net order
  net_ends.reserve(2 * netlist.nets.size());
  for (const auto& net : netlist.nets) {
    net_ends.push_back({intern(net.p1.instance), net.p1.port});
    net_ends.push_back({intern(net.p2.instance), net.p2.port});
  }
  std::vector<End> port_ends;
  port_ends.reserve(netlist.ports.size());
  for (const auto& [name, ref] : netlist.ports)
    port_ends.push_back({intern(ref.instance), ref.port});
  const size_t n = ids.size();
  component.resize(n, nullptr);

  // Ports in use per instance, first appearance first (nets, then top-level
  // ports), each once: a counting sort of the ends by instance, then a
  // duplicate check within each instance's (usually tiny) list.
  std::vector<uint32_t> used_start(n + 1, 0);
  for (const auto& e : net_ends) ++used_start[e.id + 1];
  for (const auto& e : port_ends) ++used_start[e.id + 1];
  for (size_t i = 0; i < n; ++i) used_start[i + 1] += used_start[i];
  std::vector<Name> used(used_start[n]);
  {
    std::vector<uint32_t> fill(used_start.begin(), used_start.end() - 1);
    for (const auto& e : net_ends) used[fill[e.id]++] = e.port;
    for (const auto& e : port_ends) used[fill[e.id]++] = e.port;
  }
  std::vector<uint32_t> used_count(n, 0);  // distinct ports, kept at the list's front
  {
    std::unordered_set<Name, pl_netlist::StringHash> seen;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = used_start[i], e = used_start[i + 1];
      uint32_t k = b;
      if (e - b <= 16) {
        for (uint32_t j = b; j < e; ++j) {
          if (std::find(used.begin() + b, used.begin() + k, used[j]) == used.begin() + k) {
            used[k++] = used[j];
          }
        }
      } else {
        seen.clear();
        for (uint32_t j = b; j < e; ++j) {
          if (seen.insert(used[j]).second) used[k++] = used[j];
        }
      }
      used_count[i] = k - b;
    }
  }

  // Port count per instance by the extraction's rule (instance_port_count);
  // `table` keeps the component's port list where there is one.
  std::vector<const std::vector<std::string>*> table(n, nullptr);
  std::vector<size_t> count(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (component[i] != nullptr) {
      if (auto it = component_ports.find(*component[i]); it != component_ports.end()) {
        table[i] = &it->second;
      }
    }
    count[i] = netlist::instance_port_count(table[i], used_count[i]);
  }
  auto is_two_port = [&](uint32_t id) { return count[id] == 2; };

  // Adjacency: per instance, (own port, neighbour, neighbour's port) in net
  // order, the p1 side of a net before its p2 side.
  struct Adjacent {
    Name port;
    uint32_t neighbour;
    Name neighbour_port;
  };
  std::vector<uint32_t> adj_start(n + 1, 0);
  for (const auto& e : net_ends) ++adj_start[e.id + 1];
  for (size_t i = 0; i < n; ++i) adj_start[i + 1] += adj_start[i];
  std::vector<Adjacent> adjacency(adj_start[n]);
  {
    std::vector<uint32_t> fill(adj_start.begin(), adj_start.end() - 1);
    for (size_t k = 0; k < net_ends.size(); k += 2) {
      const End& a = net_ends[k];
      const End& b = net_ends[k + 1];
      adjacency[fill[a.id]++] = {a.port, b.id, b.port};
      adjacency[fill[b.id]++] = {b.port, a.id, a.port};
    }
  }

  ChainAssignment chains;
  std::vector<uint32_t> chain_of(n, kNone);
  auto add_chain = [&chains](std::string name, std::vector<InstancePort> ports) {
    chains.chain_names.push_back(std::move(name));
    chains.chain_ports.push_back(std::move(ports));
    return static_cast<uint32_t>(chains.chain_names.size() - 1);
  };
  auto connected_ports = [&](uint32_t id) {
    std::vector<InstancePort> ports;
    ports.reserve(used_count[id]);
    const std::string inst(ids.key(id));
    for (uint32_t j = used_start[id]; j < used_start[id] + used_count[id]; ++j) {
      ports.push_back({inst, std::string(used[j])});
    }
    return ports;
  };

  std::vector<uint32_t> devices;
  for (uint32_t id = 0; id < n; ++id) {
    if (count[id] != netlist::kNoPortCount && count[id] != 2) devices.push_back(id);
  }
  for (uint32_t d : devices) {
    std::vector<InstancePort> ports;
    if (table[d] != nullptr) {
      const std::string device(ids.key(d));
      ports.reserve(table[d]->size());
      for (const auto& p : *table[d]) ports.push_back({device, p});
    } else {
      ports = connected_ports(d);
    }
    chain_of[d] = add_chain(std::string(ids.key(d)), std::move(ports));
  }

  // Routes: from each device port into a two-port piece, follow the pieces
  // (leaving each by its other port) until a device or a dead end.
  std::vector<bool> visited(n, false);
  std::vector<uint32_t> pieces;
  for (uint32_t d : devices) {
    for (uint32_t a = adj_start[d]; a < adj_start[d + 1]; ++a) {
      const Adjacent& start = adjacency[a];
      if (!is_two_port(start.neighbour) || visited[start.neighbour]) continue;
      uint32_t cur = start.neighbour;
      Name cur_port = start.neighbour_port;
      pieces.clear();
      while (is_two_port(cur) && !visited[cur]) {
        visited[cur] = true;
        pieces.push_back(cur);
        const Adjacent* next = nullptr;
        for (uint32_t k = adj_start[cur]; k < adj_start[cur + 1]; ++k) {
          if (adjacency[k].port != cur_port) {
            next = &adjacency[k];
            break;
          }
        }
        if (next == nullptr) break;
        cur = next->neighbour;
        cur_port = next->neighbour_port;
      }
      if (pieces.empty()) continue;
      const Name device = ids.key(d);
      std::string name(device);
      name += ',';
      name += start.port;
      name += " -> ";
      std::vector<InstancePort> ports{{std::string(device), std::string(start.port)}};
      if (is_two_port(cur)) {
        name += "...";
      } else {
        name += ids.key(cur);
        name += ',';
        name += cur_port;
        ports.push_back({std::string(ids.key(cur)), std::string(cur_port)});
      }
      const uint32_t index = add_chain(std::move(name), std::move(ports));
      for (uint32_t p : pieces) chain_of[p] = index;
    }
  }

  for (uint32_t id = 0; id < n; ++id) {
    if (is_two_port(id) && chain_of[id] == kNone) {
      chain_of[id] = add_chain(std::string(ids.key(id)), connected_ports(id));
    }
  }
  // The instance table comes first in the numbering: its entries are ids
  // 0 .. size - 1, in table order.
  for (uint32_t id = 0; id < netlist.instances.size(); ++id) {
    if (chain_of[id] == kNone) chain_of[id] = add_chain(std::string(ids.key(id)), {});
  }

  chains.chain_of_instance.reserve(n);
  for (uint32_t id = 0; id < n; ++id) {
    if (chain_of[id] != kNone) chains.chain_of_instance.emplace(ids.key(id), chain_of[id]);
  }
  return chains;
}

std::vector<ShortError> detect_transitive_cross_layer_shorts(
    const std::vector<CrossLayerEdge>& edges, const ChainAssignment& chains) {
  std::vector<ShortError> out;
  if (edges.empty()) return out;
  DisjointSets<> uf(chains.chain_names.size());
  for (const auto& e : edges) uf.unite(e.chain_a, e.chain_b);

  struct Group {
    std::vector<size_t> chains;
    std::vector<const CrossLayerEdge*> edges;
  };
  std::vector<Group> groups;
  std::unordered_map<size_t, size_t> group_of_root;
  std::unordered_set<size_t> grouped;
  for (const auto& e : edges) {
    const size_t root = uf.find(e.chain_a);
    auto [it, fresh] = group_of_root.try_emplace(root, groups.size());
    if (fresh) groups.emplace_back();
    Group& g = groups[it->second];
    for (size_t c : {e.chain_a, e.chain_b}) {
      if (grouped.insert(c).second) g.chains.push_back(c);
    }
    g.edges.push_back(&e);
  }

  for (auto& g : groups) {
    std::sort(g.chains.begin(), g.chains.end());
    std::vector<size_t> with_ports;
    std::vector<std::string> through;
    for (size_t c : g.chains) {
      if (!chains.chain_ports[c].empty()) {
        with_ports.push_back(c);
      } else {
        through.push_back(chains.chain_names[c]);
      }
    }
    if (with_ports.size() >= 2) {
      std::vector<shapes::Polygon> overlaps;
      for (const auto* e : g.edges) {
        overlaps.insert(overlaps.end(), e->overlap_polygons.begin(), e->overlap_polygons.end());
      }
      for (size_t i = 0; i < with_ports.size(); ++i) {
        for (size_t j = i + 1; j < with_ports.size(); ++j) {
          const size_t a = with_ports[i], b = with_ports[j];
          out.push_back({chains.chain_names[a], chains.chain_names[b], overlaps,
                         chains.chain_ports[a], chains.chain_ports[b], through});
        }
      }
    } else {
      for (const auto* e : g.edges) {
        out.push_back({chains.chain_names[e->chain_a],
                       chains.chain_names[e->chain_b],
                       e->overlap_polygons,
                       chains.chain_ports[e->chain_a],
                       chains.chain_ports[e->chain_b],
                       {}});
      }
    }
  }
  return out;
}

std::vector<ShortError> detect_shorts(
    const gds::GdsData& layout, const tessik_netlist::ExtractedNetlist& netlist,
    const std::vector<Layer>& short_layers, const std::vector<LayerPair>& connected_layers,
    double port_tolerance, const netlist::types::PortPositions& port_positions,
    const std::unordered_set<std::string>& component_names,
    const gds::ComponentPorts& component_ports,
    const std::unordered_map<std::string, std::string>& instance_mapping,
    std::vector<std::string>* warnings) {
  if (short_layers.empty() && connected_layers.empty()) return {};
  const std::vector<Layer> layers = shape_layers(short_layers, connected_layers);

  ChainAssignment chains = assign_chains(netlist, component_ports);

  const auto top = layout.top_cell_name();
  if (!top) return {};
  const gds::GdsCellData* top_cell = layout.get_cell(*top);
  if (top_cell == nullptr) return {};

  CellPolygonCache cache;
  std::vector<ChainedPolygon> shapes;
  const ChainContext context{layout,          chains.chain_of_instance, layers,
                             component_names, instance_mapping,         layout.dbu};
  // Per cell of the top cell's instances, once: whether it is a schematic
  // component (walked into) and, if not, its flattened shapes.
  struct CellUse {
    bool component = false;
    const LayerPolygonMap* shapes = nullptr;
  };
  std::unordered_map<std::string_view, CellUse> cell_use;
  for (const auto& inst : top_cell->instances) {
    auto [use, fresh] = cell_use.try_emplace(inst.cell_name);
    if (fresh) {
      use->second.component = component_names.count(gds::simplify_cell_name(inst.cell_name)) != 0;
      if (!use->second.component) use->second.shapes = &cache.get(layout, inst.cell_name, layers);
    }
    const gds::PlacementTransform placement = gds::PlacementTransform{}.then(inst);
    if (use->second.component) {
      collect_chain_polygons_recursive(context, inst.cell_name, std::string(inst.name), placement,
                                       cache, shapes);
      continue;
    }
    if (use->second.shapes->empty()) continue;
    const std::string name(inst.name);
    const std::string* key = &name;
    if (!instance_mapping.empty()) {
      if (auto mapped = instance_mapping.find(name); mapped != instance_mapping.end()) {
        key = &mapped->second;
      }
    }
    auto chain = chains.chain_of_instance.find(*key);
    if (chain == chains.chain_of_instance.end()) continue;
    add_polygons_to_chain(*use->second.shapes, placement, chain->second, shapes, layout.dbu);
  }

  // Boundaries drawn in the top structure itself (references not followed).
  if (const gds::Structure* s = layout.library.find_structure(*top)) {
    LayerPolygonMap own;
    for (const auto& e : layout.library.elements(*s)) {
      if (e.kind != gds::ElementKind::Boundary || e.point_count <= 2) continue;
      const Layer l{e.layer, e.data_type};
      if (std::find(layers.begin(), layers.end(), l) == layers.end()) continue;
      Polygon poly;
      for (const auto p : layout.library.points(e)) {
        poly.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y));
      }
      own[l].push_back(std::move(poly));
    }
    if (!own.empty()) {
      chains.chain_names.emplace_back(kTopCellChain);
      chains.chain_ports.emplace_back();
      add_polygons_to_chain(own, gds::PlacementTransform{}, chains.chain_names.size() - 1, shapes,
                            layout.dbu);
    }
  }
  if (shapes.empty()) return {};

  // Everything on the grid at once; the micrometre shapes go.
  const double scale = geometry::grid_units_per_um(layout.dbu);
  std::vector<LayerRegions> by_layer;
  {
    auto grouped = chain_rings_by_layer(std::move(shapes), layers, scale, warnings);
    by_layer.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
      by_layer.emplace_back(std::move(grouped[i]), layers[i]);
  }
  auto on = [&](const Layer& l) -> LayerRegions& {
    return by_layer[static_cast<size_t>(std::find(layers.begin(), layers.end(), l) -
                                        layers.begin())];
  };
  OverlapFilter filter(scale, port_tolerance, port_positions);
  // The filtered overlaps of chain a's shapes on one layer with chain b's on
  // another (or the same); nothing when either has none there.
  auto overlaps_between = [&](LayerRegions& la, size_t a, LayerRegions& lb, size_t b) {
    const ChainRings* sa = la.find(a);
    const ChainRings* sb = lb.find(b);
    if (sa == nullptr || sb == nullptr || !boxes_overlap(sa->box, sb->box)) {
      return std::vector<shapes::Polygon>{};
    }
    const Region* ra = la.region(sa, warnings);
    const Region* rb = lb.region(sb, warnings);
    if (ra == nullptr || rb == nullptr || ra->empty() || rb->empty()) {
      return std::vector<shapes::Polygon>{};
    }
    return overlaps_of(*ra, *rb, filter, warnings, chains, a, b);
  };

  std::vector<ShortError> out;
  PairSet reported;
  for (const auto& layer : short_layers) {
    LayerRegions& regions = on(layer);
    std::vector<BoxEntry> entries;
    regions.add_boxes(0, entries);
    auto pairs = overlapping_boxes(std::move(entries), true);
    sort_unique(pairs);
    for (const auto& [a, b] : pairs) {
      if (reported.count({a, b}) != 0) continue;
      auto overlaps = overlaps_between(regions, a, regions, b);
      if (overlaps.empty()) continue;
      reported.insert({a, b});
      out.push_back({chains.chain_names[a],
                     chains.chain_names[b],
                     std::move(overlaps),
                     chains.chain_ports[a],
                     chains.chain_ports[b],
                     {}});
    }
  }

  std::vector<CrossLayerEdge> edges;
  PairSet examined;
  for (const auto& [l1, l2] : connected_layers) {
    LayerRegions& first = on(l1);
    LayerRegions& second = on(l2);
    std::vector<BoxEntry> entries;
    first.add_boxes(0, entries);
    second.add_boxes(1, entries);
    auto pairs = overlapping_boxes(std::move(entries), false);
    for (auto& [a, b] : pairs) {
      if (a > b) std::swap(a, b);
    }
    sort_unique(pairs);
    for (const auto& [x, y] : pairs) {
      if (x == y || examined.count({x, y}) != 0) continue;
      // The overlap of x's first-layer shapes with y's second-layer shapes,
      // then the reverse.
      std::vector<shapes::Polygon> overlaps = overlaps_between(first, x, second, y);
      auto more = overlaps_between(first, y, second, x);
      overlaps.insert(overlaps.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
      if (overlaps.empty()) continue;
      examined.insert({x, y});
      edges.push_back({std::move(overlaps), x, y});
    }
  }

  auto transitive = detect_transitive_cross_layer_shorts(edges, chains);
  out.insert(out.end(), std::make_move_iterator(transitive.begin()),
             std::make_move_iterator(transitive.end()));
  return out;
}

}  // namespace tessik_core::shorts
