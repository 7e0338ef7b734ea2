/*
 * Builds the shapes the geometric checks compare, in three stages. CellPolygonCache::get flattens
 * a cell's boundaries on the chosen layers, through its structure references, into the cell's own
 * frame in database units, and stores every cell it finishes. collect_chain_polygons_recursive
 * walks the instance tree below a top cell, composing placement transforms, and for each instance
 * whose path maps to a chain appends that cell's cached shapes as ChainedPolygons, placed and
 * scaled to micrometres. group_on_grid snaps those onto the integer grid and buckets them by layer
 * and chain; it serves chain_rings_by_layer directly and merge_chain_polygons_for_layer through
 * unite_chain. Cache entries are keyed by cell name alone, so every lookup on one cache must pass
 * the same layer list.
 */
#include "core/shorts/cell_polygons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "core/gds/metadata.h"

namespace tessik_core::shorts {

namespace {

// True when the element's (layer, datatype) pair is in `layers`; a linear scan of the list.
bool has_layer(const std::vector<Layer>& layers, const gds::Element& e) {
  // GDSII numbers are 16-bit; sign-extended for the comparison.
  const Layer l{static_cast<int32_t>(e.layer), static_cast<int32_t>(e.data_type)};
  return std::find(layers.begin(), layers.end(), l) != layers.end();
}

// Appends `from`, mirrored, turned and moved as the reference `ref` places
// it, to `into`. Unrounded: a turned cell keeps its exact coordinates.
void place_reference(const gds::GdsLibrary& lib, const gds::Element& ref,
                     const LayerPolygonMap& from, LayerPolygonMap& into) {
  // An empty child adds nothing, so the transform is not even computed.
  if (from.empty()) return;
  const gds::Transform t = lib.transform(ref);
  const auto points = lib.points(ref);
  // The reference's first point is its origin in the parent; a reference without points sits at
  // the parent's origin.
  const double ox = points.empty() ? 0.0 : static_cast<double>(points[0].x);
  const double oy = points.empty() ? 0.0 : static_cast<double>(points[0].y);
  // For example, 90 degrees gives c close to 0 and s of 1, so (x, y) lands at (-y + ox, x + oy).
  const double c = std::cos(t.angle * gds::kDegToRad);
  const double s = std::sin(t.angle * gds::kDegToRad);
  for (const auto& [layer, polygons] : from) {
    auto& dst = into[layer];
    dst.reserve(dst.size() + polygons.size());
    for (const auto& poly : polygons) {
      Polygon placed;
      placed.reserve(poly.size());
      for (auto [x, y] : poly) {
        // Mirroring about the x axis comes before the rotation, and the offset is added last.
        if (t.reflection) y = -y;
        placed.emplace_back(x * c - y * s + ox, x * s + y * c + oy);
      }
      dst.push_back(std::move(placed));
    }
  }
}

// Groups the shapes on `layers` by layer and chain on the grid (see
// chain_rings_by_layer). With `consume` (the same list as `polygons`), each
// shape's micrometre points are freed once its ring is made, so the two
// copies of the geometry do not both reach their full size.
std::vector<std::vector<ChainRings>> group_on_grid(const std::vector<ChainedPolygon>& polygons,
                                                   std::vector<ChainedPolygon>* consume,
                                                   const std::vector<Layer>& layers,
                                                   double units_per_um,
                                                   std::vector<std::string>* warnings) {
  // One index record per kept shape, so shapes can be sorted by (layer, chain, list order) without
  // moving the rings themselves.
  struct Placed {
    uint32_t layer;
    size_t chain;
    size_t ring;  // position in `rings`, which is list order
  };
  std::vector<geometry::Ring> rings;
  std::vector<Placed> placed;
  // Warnings are gathered per layer so they come out in the order of `layers`, not in list order.
  std::vector<std::vector<std::string>> skipped(layers.size());
  for (size_t i = 0; i < polygons.size(); ++i) {
    const ChainedPolygon& cp = polygons[i];
    const auto l = std::find(layers.begin(), layers.end(), cp.layer);
    // Shapes on layers that were not asked for are dropped before any conversion.
    if (l == layers.end()) continue;
    const auto li = static_cast<uint32_t>(l - layers.begin());
    // Gives nothing when the shape cannot be put on the grid; such a shape is named in a warning
    // below.
    auto ring = geometry::to_grid(cp.polygon, units_per_um);
    // Only the polygon is cleared, whether or not conversion worked; cp.chain and cp.layer stay
    // readable for the warning, since `cp` is the same element of the consumed list.
    if (consume != nullptr) Polygon().swap((*consume)[i].polygon);
    if (!ring) {
      skipped[li].push_back("a shape of chain " + std::to_string(cp.chain) + " on layer " +
                            layer_text(cp.layer) +
                            " lies outside the coordinate range of the geometric checks and "
                            "is skipped");
      continue;
    }
    // The ring index is rings.size() before the push, so it records list order and serves as the
    // last sort key.
    placed.push_back({li, cp.chain, rings.size()});
    rings.push_back(std::move(*ring));
  }
  // Frees the emptied ChainedPolygon records and their capacity as well.
  if (consume != nullptr) std::vector<ChainedPolygon>().swap(*consume);
  if (warnings != nullptr) {
    for (auto& list : skipped) {
      for (auto& w : list) warnings->push_back(std::move(w));
    }
  }

  // Ring index last keeps each chain's shapes in list order; for example (layer 0, chain 4, ring
  // 1) and (layer 0, chain 2, ring 7) come out chain 2 first.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.layer, a.chain, a.ring) < std::tie(b.layer, b.chain, b.ring);
  });
  std::vector<std::vector<ChainRings>> out(layers.size());
  for (const Placed& p : placed) {
    auto& list = out[p.layer];
    // After the sort, entries of one chain on one layer are adjacent, so a new ChainRings starts
    // only when the chain changes.
    if (list.empty() || list.back().chain != p.chain) list.push_back({p.chain, {}, {}});
    ChainRings& shapes = list.back();
    shapes.box.add(geometry::bounds(rings[p.ring]));
    // Each ring index occurs once in `placed`, so no ring is moved twice.
    shapes.rings.push_back(std::move(rings[p.ring]));
  }
  return out;
}

}  // namespace

std::vector<Layer> shape_layers(const std::vector<Layer>& short_layers,
                                const std::vector<LayerPair>& connected_layers) {
  std::vector<Layer> layers;
  // Keeps the first occurrence, so order is short layers first; short {1/0} with pairs {(1/0,
  // 2/0)} gives {1/0, 2/0}.
  auto use_layer = [&layers](const Layer& l) {
    if (std::find(layers.begin(), layers.end(), l) == layers.end()) layers.push_back(l);
  };
  for (const auto& l : short_layers) use_layer(l);
  for (const auto& [a, b] : connected_layers) {
    use_layer(a);
    use_layer(b);
  }
  return layers;
}

std::string layer_text(const Layer& layer) {
  // For example, layer (31, 0) gives "31/0".
  return std::to_string(layer.first) + "/" + std::to_string(layer.second);
}

LayerPolygonMap CellPolygonCache::extract_cell(CellPolygonCache& cache, const gds::GdsData& layout,
                                               std::string_view cell_name,
                                               const std::vector<Layer>& layers) {
  // Returns a copy of the cached map, so the result outlives the cache.
  return cache.get(layout, cell_name, layers);
}

const LayerPolygonMap& CellPolygonCache::get(const gds::GdsData& layout, std::string_view cell_name,
                                             const std::vector<Layer>& layers) {
  // Missing cells get this static map by reference; they are not stored, so asking again repeats
  // the search.
  static const LayerPolygonMap kEmpty;
  // A cached cell comes back without another walk, whatever `layers` holds now.
  if (auto it = cells_.find(cell_name); it != cells_.end()) return it->second;
  const gds::GdsLibrary& lib = layout.library;
  const gds::Structure* root = lib.find_structure(cell_name);
  if (root == nullptr) return kEmpty;

  // Depth-first over references with an explicit stack (the depth is the
  // file's), each cell finished before the cell that references it, so every
  // cell is flattened once and then copied out of the cache. Names are views
  // into the file buffer, which outlives the walk.
  struct Frame {
    const gds::Structure* structure;
    std::string_view name;
    // Index of the next element to read, so a frame resumes where it descended.
    size_t next = 0;
    // This cell's shapes so far, in its own frame, database units.
    LayerPolygonMap shapes;
  };
  std::vector<Frame> stack;
  // Names on the current descent path; a reference to one of them is a cycle.
  std::unordered_set<std::string_view> on_path;
  stack.push_back({root, cell_name, 0, {}});
  on_path.insert(cell_name);
  while (!stack.empty()) {
    bool descended = false;
    {
      Frame& f = stack.back();
      // Fetched again on each resume, since the frame may have been left for a child.
      const auto elements = lib.elements(*f.structure);
      while (f.next < elements.size()) {
        const gds::Element& e = elements[f.next];
        if (e.kind == gds::ElementKind::Boundary) {
          // Boundaries of 2 or fewer points enclose no area and are skipped, as are boundaries on
          // other layers.
          if (e.point_count > 2 && has_layer(layers, e)) {
            Polygon poly;
            poly.reserve(e.point_count);
            for (const auto p : lib.points(e)) {
              poly.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y));
            }
            f.shapes[{e.layer, e.data_type}].push_back(std::move(poly));
          }
          ++f.next;
          continue;
        }
        // Elements of every other kind are passed over.
        if (e.kind != gds::ElementKind::Sref) {
          ++f.next;
          continue;
        }
        const std::string_view child = lib.ref_name(e);
        // A child already flattened is copied in, placed by this reference, and the reference is
        // done.
        if (auto it = cells_.find(child); it != cells_.end()) {
          place_reference(lib, e, it->second, f.shapes);
          ++f.next;
          continue;
        }
        const gds::Structure* child_structure = lib.find_structure(child);
        // A cell on the path is skipped here but not cached as empty, so elsewhere it is still
        // flattened in full.
        if (child_structure == nullptr || on_path.count(child) != 0) {
          // Missing, or a reference back into the current path: empty.
          ++f.next;
          continue;
        }
        // Come back to this reference once the child is cached.
        stack.push_back({child_structure, child, 0, {}});
        // The push may have moved the frames, so `f` is not touched again before the break.
        on_path.insert(child);
        descended = true;
        break;
      }
    }
    // The child frame runs next; the parent then returns to this same reference, which now takes
    // the cached branch.
    if (descended) continue;
    // All elements read: the frame is moved out before the pop so its shapes survive into the
    // cache.
    Frame done = std::move(stack.back());
    stack.pop_back();
    on_path.erase(done.name);
    ++flattened_;
    // Stored under an owned copy of the name, since the view points into the file buffer.
    cells_.insert_or_assign(std::string(done.name), std::move(done.shapes));
  }
  // The root is the last frame popped and is cached by then, so this find cannot fail.
  return cells_.find(cell_name)->second;
}

std::optional<Polygon> make_geo_polygon(const std::vector<Point>& points) {
  // Fewer than 3 points enclose no area.
  if (points.size() < 3) return std::nullopt;
  Polygon ring = points;
  const Point& first = ring.front();
  const Point& last = ring.back();
  // The negated comparison treats a NaN coordinate as differing; for example (0,0), (1,0), (1,1)
  // becomes four points ending at (0,0).
  if (!(first.first == last.first) || !(first.second == last.second)) ring.push_back(first);
  return ring;
}

void add_polygons_to_chain(const LayerPolygonMap& polygons,
                           const gds::PlacementTransform& transform, size_t chain,
                           std::vector<ChainedPolygon>& out, double scale) {
  // Same order as place_reference: mirror, rotate, translate, then scale; with scale 0.001,
  // rotation 0 and tx 500, the point (1000, 0) becomes (1.5, 0).
  const double c = std::cos(transform.rotation * gds::kDegToRad);
  const double s = std::sin(transform.rotation * gds::kDegToRad);
  const double ox = static_cast<double>(transform.tx);
  const double oy = static_cast<double>(transform.ty);
  for (const auto& [layer, list] : polygons) {
    for (const auto& poly : list) {
      // Polygons of 2 or fewer points are dropped here as well.
      if (poly.size() <= 2) continue;
      ChainedPolygon cp;
      cp.chain = chain;
      cp.layer = layer;
      // One extra slot for the closing point.
      cp.polygon.reserve(poly.size() + 1);
      for (auto [x, y] : poly) {
        if (transform.mirrored) y = -y;
        cp.polygon.emplace_back((x * c - y * s + ox) * scale, (x * s + y * c + oy) * scale);
      }
      const Point first = cp.polygon.front();
      const Point last = cp.polygon.back();
      // A NaN coordinate compares unequal, so such a ring is closed as well.
      if (!(first.first == last.first) || !(first.second == last.second)) {
        cp.polygon.push_back(first);
      }
      // The box starts at the first point; the closing point repeats it, so the loop adds nothing
      // wrong.
      cp.bbox_min = cp.bbox_max = first;
      for (const auto& [x, y] : cp.polygon) {
        cp.bbox_min = {std::min(cp.bbox_min.first, x), std::min(cp.bbox_min.second, y)};
        cp.bbox_max = {std::max(cp.bbox_max.first, x), std::max(cp.bbox_max.second, y)};
      }
      out.push_back(std::move(cp));
    }
  }
}

void collect_chain_polygons_recursive(const ChainContext& context, std::string_view cell_name,
                                      const std::string& path_prefix,
                                      const gds::PlacementTransform& transform,
                                      CellPolygonCache& cache, std::vector<ChainedPolygon>& out) {
  const gds::GdsCellData* root = context.layout.get_cell(cell_name);
  // A missing top cell contributes no shapes.
  if (root == nullptr) return;
  // Explicit stack: the hierarchy's depth is the file's. A schematic
  // component cell that is already on the path is not entered again.
  struct Frame {
    const gds::GdsCellData* cell;
    std::string_view name;
    std::string prefix;
    gds::PlacementTransform transform;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::unordered_set<std::string_view> on_path;
  stack.push_back({root, cell_name, path_prefix, transform, 0});
  on_path.insert(cell_name);
  while (!stack.empty()) {
    // Taken fresh on each pass, since a push can move the frames.
    Frame& f = stack.back();
    // All instances done: the cell leaves the path so a sibling branch may enter it again.
    if (f.next == f.cell->instances.size()) {
      on_path.erase(f.name);
      stack.pop_back();
      continue;
    }
    // `next` advances before any push, so the parent resumes at the following instance.
    const gds::CellInstance& inst = f.cell->instances[f.next++];
    // For example, prefix "top" and instance "U1" give the path "top~U1".
    std::string path = f.prefix + "~" + std::string(inst.name);
    const gds::PlacementTransform child = f.transform.then(inst);
    // Names are simplified before the lookup; a component cell is entered, not given shapes of its
    // own.
    if (context.component_names.count(gds::simplify_cell_name(inst.cell_name)) != 0) {
      const gds::GdsCellData* cell = context.layout.get_cell(inst.cell_name);
      // A missing cell, or one already on the path, is skipped with everything below it.
      if (cell == nullptr || on_path.count(inst.cell_name) != 0) continue;
      on_path.insert(inst.cell_name);
      stack.push_back({cell, inst.cell_name, std::move(path), child, 0});  // f is stale now
      continue;
    }
    // The layout path is translated to the schematic name when mapped, otherwise used as is; an
    // instance without a chain adds no shapes.
    auto mapped = context.instance_mapping.find(path);
    const std::string& key = mapped != context.instance_mapping.end() ? mapped->second : path;
    auto chain = context.chain_of_instance.find(key);
    if (chain == context.chain_of_instance.end()) continue;
    // The leaf's shapes come flattened from the cache in its own frame, then are placed by `child`
    // and scaled.
    add_polygons_to_chain(cache.get(context.layout, inst.cell_name, context.layers), child,
                          chain->second, out, context.scale);
  }
}

std::vector<std::vector<ChainRings>> chain_rings_by_layer(std::vector<ChainedPolygon>&& polygons,
                                                          const std::vector<Layer>& layers,
                                                          double units_per_um,
                                                          std::vector<std::string>* warnings) {
  // The list is both source and `consume`, so it is emptied as it converts.
  return group_on_grid(polygons, &polygons, layers, units_per_um, warnings);
}

std::map<size_t, geometry::Region> merge_chain_polygons_for_layer(
    const std::vector<ChainedPolygon>& polygons, const Layer& layer, double units_per_um,
    std::vector<std::string>* warnings) {
  // One layer asked for, so `grouped` has exactly one entry; the caller's list is left intact.
  auto grouped = group_on_grid(polygons, nullptr, {layer}, units_per_um, warnings);
  std::map<size_t, geometry::Region> regions;
  for (auto& shapes : grouped[0]) {
    auto region = unite_chain(shapes, layer, warnings);
    // Chains whose union fails or comes out empty are left out of the map.
    if (region && !region->empty()) regions.emplace(shapes.chain, std::move(*region));
  }
  return regions;
}

std::optional<geometry::Region> unite_chain(const ChainRings& shapes, const Layer& layer,
                                            std::vector<std::string>* warnings) {
  std::string error;
  // `error` holds the library's message when no region comes back.
  auto region = geometry::unite(shapes.rings, &error);
  if (!region && warnings != nullptr) {
    warnings->push_back("the shapes of chain " + std::to_string(shapes.chain) + " on layer " +
                        layer_text(layer) + " are skipped: " + error);
  }
  return region;
}

}  // namespace tessik_core::shorts
