#include "core/shorts/short_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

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
using Regions = std::map<size_t, Region>;

// Smallest overlap that is a short, square micrometres.
constexpr double kMinOverlapArea = 0.001;

struct PairHash {
  size_t operator()(const std::pair<size_t, size_t>& p) const noexcept {
    const uint64_t h = p.first * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h ^ (p.second + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2)));
  }
};
using PairSet = std::unordered_set<std::pair<size_t, size_t>, PairHash>;

using Name = std::string_view;

struct NamePairHash {
  size_t operator()(const std::pair<Name, Name>& p) const noexcept {
    const size_t h = std::hash<Name>{}(p.first);
    return h ^ (std::hash<Name>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// One end of a net seen from an instance: its own port, the instance and
// port at the other end.
struct Adjacent {
  Name port;
  Name neighbour;
  Name neighbour_port;
};

// Rounds down, also for negative numerators.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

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

  std::vector<lvs::Polygon> filter(const std::vector<geometry::Piece>& pieces) {
    std::vector<lvs::Polygon> out;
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
  // point counted twice). Compared as n * port against the coordinate sums.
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
    const long double cx = static_cast<long double>(sx) / static_cast<long double>(n);
    const long double cy = static_cast<long double>(sy) / static_cast<long double>(n);
    const int64_t kx = cell_of(cx), ky = cell_of(cy);
    // The approximate centre may sit one cell off; two cells each way cover
    // every port within one cell width.
    for (int64_t dx = -2; dx <= 2; ++dx) {
      for (int64_t dy = -2; dy <= 2; ++dy) {
        auto it = grid_.find({kx + dx, ky + dy});
        if (it == grid_.end()) continue;
        for (const auto& [px, py] : it->second) {
          Int128 ex = sx - n * px, ey = sy - n * py;
          if (ex < 0) ex = -ex;
          if (ey < 0) ey = -ey;
          if (ex <= bound && ey <= bound) return true;
        }
      }
    }
    return false;
  }

  int64_t on_grid(double um) const {
    constexpr int64_t kLimit = int64_t{1} << 62;
    return std::clamp(gds::round_to_i64(um * scale_), -kLimit, kLimit);
  }

  int64_t cell_of(long double v) const {
    const long double k = std::floor(v / static_cast<long double>(cell_));
    constexpr long double kLimit = static_cast<long double>(int64_t{1} << 62);
    return static_cast<int64_t>(std::clamp(k, -kLimit, kLimit));
  }

  void build_index() {
    if (built_) return;
    built_ = true;
    for (const auto& [ref, port] : ports_) {
      const int64_t x = on_grid(port.x), y = on_grid(port.y);
      grid_[{floor_div(x, cell_), floor_div(y, cell_)}].push_back({x, y});
    }
  }

  double scale_;
  const netlist::types::PortPositions& ports_;
  Int128 min_twice_area_ = 0;
  bool tolerance_ok_ = true;
  bool tolerance_whole_ = true;
  double tolerance_ = 0;
  int64_t cell_ = 1;
  bool built_ = false;
  struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& k) const noexcept {
      return PairHash{}({static_cast<size_t>(k.first), static_cast<size_t>(k.second)});
    }
  };
  std::unordered_map<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>,
                     CellHash>
      grid_;
};

struct BoxEntry {
  size_t chain;
  Box box;
  int side;
};

// Pairs of entries on different sides (or, with one side, any two entries)
// whose boxes touch, as (side-0 chain, side-1 chain) or (earlier, later).
// Sort and sweep along the axis on which the boxes overlap least.
std::vector<std::pair<size_t, size_t>> touching_boxes(std::vector<BoxEntry> entries,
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
    for (size_t j = i + 1; j < entries.size() && entries[j].box.x0 <= a.box.x1; ++j) {
      const BoxEntry& b = entries[j];
      if (b.box.y0 > a.box.y1 || a.box.y0 > b.box.y1) continue;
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

std::vector<lvs::Polygon> overlaps_of(const Region& a, const Region& b, OverlapFilter& filter,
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

UnionFind::UnionFind(size_t n) : parent(n), rank(n, 0) {
  for (size_t i = 0; i < n; ++i) parent[i] = i;
}

size_t UnionFind::find(size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void UnionFind::unite(size_t a, size_t b) {
  size_t ra = find(a), rb = find(b);
  if (ra == rb) return;
  if (rank[ra] < rank[rb]) {
    parent[ra] = rb;
  } else if (rank[ra] > rank[rb]) {
    parent[rb] = ra;
  } else {
    parent[rb] = ra;
    ++rank[ra];
  }
}

ChainAssignment assign_chains(const tessik_netlist::ExtractedNetlist& netlist,
                              const gds::ComponentPorts& component_ports) {
  // Working tables hold views of the netlist's names (and of the count
  // table's keys), which outlive this call.
  const auto counts = netlist::count_instance_ports(netlist, component_ports);
  std::unordered_map<Name, size_t> count_of;
  count_of.reserve(counts.size());
  for (const auto& [name, n] : counts) count_of.emplace(name, n);
  auto is_two_port = [&](Name name) {
    auto it = count_of.find(name);
    return it != count_of.end() && it->second == 2;
  };

  // A fixed instance order keeps chain numbers, route names and the order of
  // the shorts the same from run to run.
  std::vector<Name> order;
  std::unordered_set<Name> seen;
  order.reserve(netlist.instances.size());
  seen.reserve(netlist.instances.size());
  auto note = [&](Name name) {
    if (seen.insert(name).second) order.push_back(name);
  };
  for (const auto& [name, component] : netlist.instances) note(name);
  for (const auto& net : netlist.nets) {
    note(net.p1.instance);
    note(net.p2.instance);
  }
  for (const auto& [name, ref] : netlist.ports) note(ref.instance);

  std::unordered_map<Name, std::vector<Adjacent>> adjacency;
  adjacency.reserve(order.size());
  for (const auto& net : netlist.nets) {
    adjacency[net.p1.instance].push_back({net.p1.port, net.p2.instance, net.p2.port});
    adjacency[net.p2.instance].push_back({net.p2.port, net.p1.instance, net.p1.port});
  }

  // Connected ports per instance, first appearance first.
  std::unordered_map<Name, std::vector<Name>> connected;
  std::unordered_set<std::pair<Name, Name>, NamePairHash> connected_seen;
  connected.reserve(order.size());
  connected_seen.reserve(2 * netlist.nets.size() + netlist.ports.size());
  auto connect = [&](const InstancePort& p) {
    if (connected_seen.insert({p.instance, p.port}).second) {
      connected[p.instance].push_back(p.port);
    }
  };
  for (const auto& net : netlist.nets) {
    connect(net.p1);
    connect(net.p2);
  }
  for (const auto& [name, ref] : netlist.ports) connect(ref);
  auto connected_ports = [&](Name inst) {
    std::vector<InstancePort> ports;
    if (auto it = connected.find(inst); it != connected.end()) {
      for (Name p : it->second) ports.push_back({std::string(inst), std::string(p)});
    }
    return ports;
  };

  ChainAssignment chains;
  chains.chain_of_instance.reserve(order.size());
  auto add_chain = [&chains](std::string name, std::vector<InstancePort> ports) {
    chains.chain_names.push_back(std::move(name));
    chains.chain_ports.push_back(std::move(ports));
    return chains.chain_names.size() - 1;
  };
  auto held = [&chains](Name name) {
    return chains.chain_of_instance.count(std::string(name)) != 0;
  };

  std::vector<Name> devices;
  for (Name name : order) {
    auto it = count_of.find(name);
    if (it != count_of.end() && it->second != 2) devices.push_back(name);
  }

  for (Name d : devices) {
    const std::string device(d);
    std::vector<InstancePort> ports;
    auto inst = netlist.instances.find(device);
    const auto table = inst != netlist.instances.end() ? component_ports.find(inst->second)
                                                       : component_ports.end();
    if (table != component_ports.end()) {
      ports.reserve(table->second.size());
      for (const auto& p : table->second) ports.push_back({device, p});
    } else {
      ports = connected_ports(d);
    }
    chains.chain_of_instance[device] = add_chain(device, std::move(ports));
  }

  // Routes: from each device port into a two-port piece, follow the pieces
  // (leaving each by its other port) until a device or a dead end.
  std::unordered_set<Name> visited;
  for (Name d : devices) {
    auto adj = adjacency.find(d);
    if (adj == adjacency.end()) continue;
    for (const auto& start : adj->second) {
      if (!is_two_port(start.neighbour) || visited.count(start.neighbour) != 0) continue;
      Name cur = start.neighbour;
      Name cur_port = start.neighbour_port;
      std::vector<Name> pieces;
      while (is_two_port(cur) && visited.count(cur) == 0) {
        visited.insert(cur);
        pieces.push_back(cur);
        const Adjacent* next = nullptr;
        if (auto it = adjacency.find(cur); it != adjacency.end()) {
          for (const auto& a : it->second) {
            if (a.port != cur_port) {
              next = &a;
              break;
            }
          }
        }
        if (next == nullptr) break;
        cur = next->neighbour;
        cur_port = next->neighbour_port;
      }
      if (pieces.empty()) continue;
      std::string name(d);
      name += ',';
      name += start.port;
      name += " -> ";
      std::vector<InstancePort> ports{{std::string(d), std::string(start.port)}};
      if (is_two_port(cur)) {
        name += "...";
      } else {
        name += cur;
        name += ',';
        name += cur_port;
        ports.push_back({std::string(cur), std::string(cur_port)});
      }
      const size_t index = add_chain(std::move(name), std::move(ports));
      for (Name p : pieces) chains.chain_of_instance[std::string(p)] = index;
    }
  }

  for (Name name : order) {
    if (is_two_port(name) && !held(name)) {
      chains.chain_of_instance[std::string(name)] =
          add_chain(std::string(name), connected_ports(name));
    }
  }
  for (const auto& [name, component] : netlist.instances) {
    if (!held(name)) chains.chain_of_instance[name] = add_chain(name, {});
  }
  return chains;
}

std::vector<ShortError> detect_transitive_cross_layer_shorts(
    const std::vector<CrossLayerEdge>& edges, const ChainAssignment& chains) {
  std::vector<ShortError> out;
  if (edges.empty()) return out;
  UnionFind uf(chains.chain_names.size());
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
      std::vector<lvs::Polygon> overlaps;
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
  std::vector<Layer> layers;
  auto use_layer = [&layers](const Layer& l) {
    if (std::find(layers.begin(), layers.end(), l) == layers.end()) layers.push_back(l);
  };
  for (const auto& l : short_layers) use_layer(l);
  for (const auto& [a, b] : connected_layers) {
    use_layer(a);
    use_layer(b);
  }

  ChainAssignment chains = assign_chains(netlist, component_ports);

  const auto top = layout.top_cell_name();
  if (!top) return {};
  const gds::GdsCellData* top_cell = layout.get_cell(*top);
  if (top_cell == nullptr) return {};

  CellPolygonCache cache;
  std::vector<ChainedPolygon> shapes;
  const ChainContext context{layout,          chains.chain_of_instance, layers,
                             component_names, instance_mapping,         layout.dbu};
  for (const auto& inst : top_cell->instances) {
    const gds::PlacementTransform placement = gds::PlacementTransform{}.then(inst);
    if (component_names.count(gds::simplify_cell_name(inst.cell_name)) != 0) {
      collect_chain_polygons_recursive(context, inst.cell_name, std::string(inst.name), placement,
                                       cache, shapes);
      continue;
    }
    const std::string name(inst.name);
    auto mapped = instance_mapping.find(name);
    auto chain =
        chains.chain_of_instance.find(mapped != instance_mapping.end() ? mapped->second : name);
    if (chain == chains.chain_of_instance.end()) continue;
    add_polygons_to_chain(cache.get(layout, inst.cell_name, layers), placement, chain->second,
                          shapes, layout.dbu);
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

  const double scale = geometry::grid_units_per_um(layout.dbu);
  OverlapFilter filter(scale, port_tolerance, port_positions);
  std::map<Layer, Regions> merged;
  auto regions_on = [&](const Layer& l) -> const Regions& {
    auto it = merged.find(l);
    if (it == merged.end()) {
      it = merged.emplace(l, merge_chain_polygons_for_layer(shapes, l, scale, warnings)).first;
    }
    return it->second;
  };
  auto entries_of = [](const Regions& regions, int side, std::vector<BoxEntry>& out) {
    for (const auto& [chain, region] : regions) out.push_back({chain, region.box, side});
  };

  std::vector<ShortError> out;
  PairSet reported;
  for (const auto& layer : short_layers) {
    const Regions& regions = regions_on(layer);
    std::vector<BoxEntry> entries;
    entries_of(regions, 0, entries);
    auto pairs = touching_boxes(std::move(entries), true);
    sort_unique(pairs);
    for (const auto& [a, b] : pairs) {
      if (reported.count({a, b}) != 0) continue;
      auto overlaps = overlaps_of(regions.at(a), regions.at(b), filter, warnings, chains, a, b);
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
    const Regions& first = regions_on(l1);
    const Regions& second = regions_on(l2);
    std::vector<BoxEntry> entries;
    entries_of(first, 0, entries);
    entries_of(second, 1, entries);
    auto pairs = touching_boxes(std::move(entries), false);
    for (auto& [a, b] : pairs) {
      if (a > b) std::swap(a, b);
    }
    sort_unique(pairs);
    for (const auto& [x, y] : pairs) {
      if (x == y || examined.count({x, y}) != 0) continue;
      // The overlap of x's first-layer shapes with y's second-layer shapes,
      // then the reverse.
      std::vector<lvs::Polygon> overlaps;
      auto fx = first.find(x), fy = first.find(y);
      auto sx = second.find(x), sy = second.find(y);
      if (fx != first.end() && sy != second.end()) {
        overlaps = overlaps_of(fx->second, sy->second, filter, warnings, chains, x, y);
      }
      if (fy != first.end() && sx != second.end()) {
        auto more = overlaps_of(fy->second, sx->second, filter, warnings, chains, y, x);
        overlaps.insert(overlaps.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
      }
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
