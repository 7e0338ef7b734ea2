// Drawn shapes of the layout for the geometric checks: a cell's boundaries on
// chosen layers flattened into its own frame, shapes placed in the top cell
// and tagged with the chain they belong to, and one chain's shapes on one
// layer merged into a region.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/gds/gds_data.h"
#include "core/gds/transform.h"
#include "core/shapes.h"
#include "core/shorts/geometry.h"

namespace tessik_core::shorts {

using shapes::Layer;
using shapes::LayerPair;
using shapes::Point;
using shapes::Polygon;

// Layer -> polygons, each as stored (not closed, not cleaned).
using LayerPolygonMap = std::map<Layer, std::vector<Polygon>>;

// One shape placed in the top cell, in micrometres.
struct ChainedPolygon {
  Polygon polygon;  // closed: the first point repeated at the end
  size_t chain = 0;
  Layer layer;
  Point bbox_min;
  Point bbox_max;
};

// Flattened shapes per cell name, database units, each cell in its own frame.
// One cache serves one detection run; every lookup passes the same layers.
class CellPolygonCache {
 public:
  // Every polygon of the cell and of the cells it references (structure
  // references; array references are not followed) on `layers`, in the
  // cell's frame. A missing cell gives an empty map and is not cached. A
  // cell that references itself, directly or through others, sees the
  // repeated cell as empty.
  static LayerPolygonMap extract_cell(CellPolygonCache& cache, const gds::GdsData& layout,
                                      std::string_view cell_name, const std::vector<Layer>& layers);

  // The same map without the copy; valid while the cache lives.
  const LayerPolygonMap& get(const gds::GdsData& layout, std::string_view cell_name,
                             const std::vector<Layer>& layers);

  // Cells flattened so far (a cached cell is not flattened again).
  size_t flattened_cells() const { return flattened_; }

 private:
  gds::parser::NameMap<LayerPolygonMap> cells_;
  size_t flattened_ = 0;
};

// The ring closed by repeating its first point when the last differs;
// nothing for fewer than 3 points.
std::optional<Polygon> make_geo_polygon(const std::vector<Point>& points);

// Appends one ChainedPolygon per polygon of more than 2 points: mirrored,
// turned, moved by the transform, times `scale`, closed, with its box.
void add_polygons_to_chain(const LayerPolygonMap& polygons,
                           const gds::PlacementTransform& transform, size_t chain,
                           std::vector<ChainedPolygon>& out, double scale);

// What the chain collection reads.
struct ChainContext {
  const gds::GdsData& layout;
  const std::unordered_map<std::string, size_t>& chain_of_instance;
  const std::vector<Layer>& layers;
  const std::unordered_set<std::string>& component_names;
  // Layout instance name -> schematic instance name.
  const std::unordered_map<std::string, std::string>& instance_mapping;
  double scale;  // micrometres per database unit
};

// Walks the instances below `cell_name` (placed with `transform`, instance
// names prefixed with `path_prefix` + "~") and appends the shapes of every
// leaf instance that has a chain. Instances of schematic components are
// walked into; a cell repeated on the current path is skipped.
void collect_chain_polygons_recursive(const ChainContext& context, std::string_view cell_name,
                                      const std::string& path_prefix,
                                      const gds::PlacementTransform& transform,
                                      CellPolygonCache& cache, std::vector<ChainedPolygon>& out);

// One chain's shapes on one layer, on the grid: the rings as drawn (each read
// with the even-odd rule on its own, the closing point dropped) and the box
// around them all.
struct ChainRings {
  size_t chain = 0;
  std::vector<geometry::Ring> rings;
  geometry::Box box;
};

// Per entry of `layers`, the chains with shapes on that layer in ascending
// chain order, each with its shapes in list order; one pass over the list.
// The micrometre shapes are released as they go onto the grid (`polygons` is
// left empty). A shape that does not fit the grid is left out and named in
// `warnings`, layer by layer in the order of `layers`.
std::vector<std::vector<ChainRings>> chain_rings_by_layer(std::vector<ChainedPolygon>&& polygons,
                                                          const std::vector<Layer>& layers,
                                                          double units_per_um,
                                                          std::vector<std::string>* warnings);

// Chain -> the union of its shapes on `layer`, on the grid of `units_per_um`
// (geometry.h). Chains without shapes there are absent. A shape that does
// not fit the grid is left out and named in `warnings`, and so is a chain
// whose union fails.
std::map<size_t, geometry::Region> merge_chain_polygons_for_layer(
    const std::vector<ChainedPolygon>& polygons, const Layer& layer, double units_per_um = 1e4,
    std::vector<std::string>* warnings = nullptr);

// The union of one chain's rings (geometry::unite); nothing, and a warning
// naming the chain, when the polygon library fails.
std::optional<geometry::Region> unite_chain(const ChainRings& shapes, const Layer& layer,
                                            std::vector<std::string>* warnings);

// The layers whose shapes a short or equivalent-port pass reads: the short
// layers, then both layers of each connected pair, each once, in that order.
std::vector<Layer> shape_layers(const std::vector<Layer>& short_layers,
                                const std::vector<LayerPair>& connected_layers);

// "layer/datatype".
std::string layer_text(const Layer& layer);

}  // namespace tessik_core::shorts
