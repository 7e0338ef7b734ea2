#include "core/shorts/equivalent_ports.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/disjoint_sets.h"
#include "core/gds/metadata.h"
#include "core/shorts/cell_polygons.h"
#include "core/shorts/geometry.h"
#include "core/shorts/short_detection.h"

namespace tessik_core::shorts {

namespace {

// How far outside a shape's box a port may lie and still sit on the shape.
constexpr double kPortMargin = 10.0;

struct Item {
  Layer layer;
  std::vector<geometry::Ring> ring;  // empty when the shape does not fit the grid
  geometry::Box grid_box;
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
};

}  // namespace

gds::EquivalentPortGroups derive_equivalent_ports(
    const gds::GdsData& layout, const std::vector<shapes::Layer>& short_layers,
    const std::vector<shapes::LayerPair>& connected_layers, std::vector<std::string>* warnings) {
  gds::EquivalentPortGroups out;
  if (short_layers.empty() && connected_layers.empty()) return out;
  const std::vector<Layer> layers = shape_layers(short_layers, connected_layers);
  auto connectable = [&](const Layer& a, const Layer& b) {
    if (a == b && std::find(short_layers.begin(), short_layers.end(), a) != short_layers.end()) {
      return true;
    }
    for (const auto& [p, q] : connected_layers) {
      if ((p == a && q == b) || (p == b && q == a)) return true;
    }
    return false;
  };

  // Cells in name order so that the groups come out the same every run.
  std::vector<std::pair<std::string_view, const std::vector<gds::RawPort>*>> cells;
  for (const auto& [name, ports] : layout.ports) {
    if (ports.size() >= 2) cells.emplace_back(name, &ports);
  }
  std::sort(cells.begin(), cells.end());

  // Shapes are in database units here; the grid keeps ten or more units per
  // database unit.
  const double scale = geometry::grid_units_per_um(layout.dbu) * layout.dbu;
  CellPolygonCache cache;
  for (const auto& [cell, ports] : cells) {
    const LayerPolygonMap& polygons = cache.get(layout, cell, layers);
    if (polygons.empty()) continue;

    std::vector<Item> items;
    for (const auto& [layer, list] : polygons) {
      for (const auto& poly : list) {
        Item item;
        item.layer = layer;
        for (const auto& [x, y] : poly) {
          item.x0 = std::min(item.x0, x), item.y0 = std::min(item.y0, y);
          item.x1 = std::max(item.x1, x), item.y1 = std::max(item.y1, y);
        }
        if (auto closed = make_geo_polygon(poly)) {
          if (auto ring = geometry::to_grid(*closed, scale)) {
            item.grid_box = geometry::bounds(*ring);
            item.ring.push_back(std::move(*ring));
          } else if (warnings != nullptr) {
            warnings->push_back("a shape of cell " + std::string(cell) + " on layer " +
                                layer_text(layer) +
                                " lies outside the coordinate range of the geometric checks "
                                "and is skipped");
          }
        }
        items.push_back(std::move(item));
      }
    }

    // Join connectable shapes that touch. Only shapes whose boxes touch can
    // touch: candidates come from a sweep over the boxes, in any order, as
    // the pieces do not depend on the order of the joins.
    DisjointSets<> sets(items.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].ring.empty()) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return items[a].grid_box.x0 < items[b].grid_box.x0; });
    for (size_t k = 0; k < order.size(); ++k) {
      const Item& a = items[order[k]];
      for (size_t m = k + 1; m < order.size() && items[order[m]].grid_box.x0 <= a.grid_box.x1;
           ++m) {
        const Item& b = items[order[m]];
        if (!a.grid_box.touches(b.grid_box) || sets.find(order[k]) == sets.find(order[m])) {
          continue;
        }
        if (connectable(a.layer, b.layer) &&
            geometry::intersects(a.ring, a.grid_box, b.ring, b.grid_box)) {
          sets.unite(order[k], order[m]);
        }
      }
    }

    std::vector<size_t> roots;
    std::unordered_map<size_t, std::vector<std::string>> names;
    for (const auto& port : *ports) {
      const double x = static_cast<double>(port.x), y = static_cast<double>(port.y);
      for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.x0 - kPortMargin <= x && x <= it.x1 + kPortMargin && it.y0 - kPortMargin <= y &&
            y <= it.y1 + kPortMargin) {
          const size_t root = sets.find(i);
          auto& list = names[root];
          if (list.empty()) roots.push_back(root);
          list.push_back(port.name);
          break;
        }
      }
    }
    const std::string component = gds::simplify_cell_name(cell);
    for (size_t root : roots) {
      auto& list = names[root];
      if (list.size() < 2) continue;
      std::sort(list.begin(), list.end());
      out.emplace_back(component, std::move(list));
    }
  }
  return out;
}

}  // namespace tessik_core::shorts
