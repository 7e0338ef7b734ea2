#include "core/lvs/report_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "core/extract/walker.h"
#include "core/gds/transform.h"
#include "core/lvs/lvs_config.h"
#include "core/lvs/report_html_assets.h"
#include "core/lvs/report_rdb.h"
#include "core/shorts/cell_polygons.h"

namespace tessik_core::lvs {

namespace {

using gds::GdsData;
using gds::PlacementTransform;
using netlist::extractor::Leaf;
using netlist::extractor::Walk;

// An axis-aligned box; empty until a point is added.
struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;

  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  void add(const Box& b) {
    if (!b.empty()) add(b.x0, b.y0), add(b.x1, b.y1);
  }
  void grow(double d) { x0 -= d, y0 -= d, x1 += d, y1 += d; }
};

std::array<std::pair<double, double>, 4> corners(const Box& b) {
  return {{{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}}};
}

// Micrometres with at most three decimals (whole nanometres), trailing
// zeros dropped: the picture needs no finer grain, and the page stays small.
void append_um(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;
  const double nm = std::round(v * 1000.0);
  const int64_t n = std::abs(nm) < 9e18 ? static_cast<int64_t>(nm) : 0;
  if (n < 0) out.push_back('-');
  const uint64_t a = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, a / 1000).ptr);
  uint64_t frac = a % 1000;
  if (frac == 0) return;
  char digits[4] = {char('0' + frac / 100), char('0' + frac / 10 % 10), char('0' + frac % 10), 0};
  size_t len = 3;
  while (digits[len - 1] == '0') --len;
  out.push_back('.');
  out.append(digits, len);
}

// Each cell's bounding box in its own frame (database units): its
// boundaries, boxes and paths (widened by half their width) and the boxes of
// the cells it places. Worked out once per cell, without recursion (a
// hierarchy can be as deep as the file is long); a cell placed through its
// own hierarchy counts as empty where it repeats.
class CellBoxes {
 public:
  explicit CellBoxes(const GdsData& gds) : gds_(gds) {}

  const Box& of(std::string_view cell) {
    if (auto it = boxes_.find(cell); it != boxes_.end()) return it->second;
    struct Frame {
      std::string_view cell;
      size_t next = 0;  // next instance to look at
    };
    std::vector<Frame> stack{{cell}};
    gds::parser::NameMap<bool> active;
    active.emplace(std::string(cell), true);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const gds::GdsCellData* data = gds_.get_cell(f.cell);
      const size_t n = data ? data->instances.size() : 0;
      bool descended = false;
      while (f.next < n) {
        const std::string_view child = data->instances[f.next].cell_name;
        if (boxes_.count(child) || active.count(child)) {
          ++f.next;
          continue;
        }
        active.emplace(std::string(child), true);
        stack.push_back({child});
        descended = true;
        break;
      }
      if (descended) continue;
      Box b = own_shapes(f.cell);
      for (size_t i = 0; i < n; ++i) {
        const gds::CellInstance& inst = data->instances[i];
        auto it = boxes_.find(inst.cell_name);
        if (it == boxes_.end() || it->second.empty()) continue;  // repeated on the path
        add_placed(b, it->second, PlacementTransform{}.then(inst));
      }
      active.erase(active.find(f.cell));
      boxes_.emplace(std::string(f.cell), b);
      stack.pop_back();
    }
    return boxes_.find(cell)->second;
  }

  // The four corners of `box` placed by `t`, added to `out`.
  static void add_placed(Box& out, const Box& box, const PlacementTransform& t) {
    for (const auto& [x, y] : corners(box)) {
      const auto [px, py] = t.apply(x, y);
      out.add(px, py);
    }
  }

 private:
  Box own_shapes(std::string_view cell) const {
    Box b;
    const gds::Structure* s = gds_.library.find_structure(cell);
    if (!s) return b;
    for (const gds::Element& e : gds_.library.elements(*s)) {
      if (e.kind != gds::ElementKind::Boundary && e.kind != gds::ElementKind::Box &&
          e.kind != gds::ElementKind::Path) {
        continue;
      }
      Box shape;
      for (const gds::Point p : gds_.library.points(e)) shape.add(p.x, p.y);
      if (e.kind == gds::ElementKind::Path && !shape.empty()) {
        shape.grow(std::abs(static_cast<double>(gds_.library.path_params(e).width)) / 2);
      }
      b.add(shape);
    }
    return b;
  }

  const GdsData& gds_;
  gds::parser::NameMap<Box> boxes_;
};

// The layers a port's own shape is drawn on: for each port of a placed
// cell, the layer of the shortest boundary edge of that cell that passes
// through the port (within one database unit). A waveguide or a metal line
// ends in an edge as wide as itself at its port, while boxes around the
// whole cell (device outlines, exclusion zones) reach the port only through
// longer edges.
std::vector<Layer> port_layers(const GdsData& gds, const std::vector<std::string_view>& cells) {
  std::vector<Layer> layers;
  for (std::string_view cell : cells) {
    const auto* ports = gds.get_cell_ports(cell);
    const gds::Structure* s = gds.library.find_structure(cell);
    if (!ports || ports->empty() || !s) continue;
    for (const gds::RawPort& port : *ports) {
      const double px = static_cast<double>(port.x), py = static_cast<double>(port.y);
      double shortest = std::numeric_limits<double>::infinity();
      std::vector<Layer> on;  // layers with an edge of that length
      for (const gds::Element& e : gds.library.elements(*s)) {
        if (e.kind != gds::ElementKind::Boundary) continue;
        const gds::PointList points = gds.library.points(e);
        for (size_t k = 0; k + 1 < points.size(); ++k) {
          const double ax = points[k].x, ay = points[k].y;
          const double dx = points[k + 1].x - ax, dy = points[k + 1].y - ay;
          const double length = std::hypot(dx, dy);
          if (length == 0 || length > shortest) continue;
          const double along = ((px - ax) * dx + (py - ay) * dy) / length;
          const double off = std::abs((px - ax) * dy - (py - ay) * dx) / length;
          if (off > 1 || along < -1 || along > length + 1) continue;
          if (length < shortest) shortest = length, on.clear();
          on.emplace_back(e.layer, e.data_type);
        }
      }
      for (const Layer& l : on) {
        if (std::find(layers.begin(), layers.end(), l) == layers.end()) layers.push_back(l);
      }
    }
  }
  std::sort(layers.begin(), layers.end());
  return layers;
}

// The layout part of the picture: SVG path data in micrometres (y up; the
// page flips it) and what it covers.
struct Scene {
  HtmlDetail detail = HtmlDetail::none;
  std::string top_cell;
  std::string note;  // why less is drawn than asked, when it is
  Box bounds;
  size_t instances = 0;
  size_t shape_points = 0;
  std::string outlines;
  // (opacity level 1..kTileLevels, path) of the density tiles.
  std::vector<std::string> tiles;
  // (layer text, path) of the shapes on the port layers.
  std::vector<std::pair<std::string, std::string>> shapes;
  // (name, x, y) of the top cell's own ports.
  std::vector<std::tuple<std::string, double, double>> ports;
};

constexpr size_t kTileLevels = 6;

void append_ring(std::string& d, const std::vector<std::pair<double, double>>& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    d.push_back(i ? 'L' : 'M');
    append_um(d, points[i].first);
    d.push_back(' ');
    append_um(d, points[i].second);
  }
  d.push_back('Z');
}

// A leaf's outline: its cell's box placed by the leaf's transform, as a
// rectangle when the placement keeps axes, else as the turned quadrilateral.
void append_outline(std::string& d, const Box& box, const PlacementTransform& t, double dbu,
                    Box& bounds) {
  std::vector<std::pair<double, double>> placed;
  placed.reserve(4);
  for (const auto& [x, y] : corners(box)) {
    const auto [px, py] = t.apply(x, y);
    placed.emplace_back(px * dbu, py * dbu);
    bounds.add(px * dbu, py * dbu);
  }
  if (std::fmod(t.rotation, 90.0) != 0.0) {
    append_ring(d, placed);
    return;
  }
  Box r;
  for (const auto& [x, y] : placed) r.add(x, y);
  d.push_back('M');
  append_um(d, r.x0);
  d.push_back(' ');
  append_um(d, r.y0);
  d.push_back('h');
  append_um(d, r.x1 - r.x0);
  d.push_back('v');
  append_um(d, r.y1 - r.y0);
  d.push_back('h');
  append_um(d, r.x0 - r.x1);
  d.push_back('Z');
}

Scene layout_scene(const netlist::types::ExtractionResult& extraction,
                   const std::unordered_set<std::string>& open_components,
                   const HtmlBudget& budget) {
  Scene scene;
  const GdsData& gds = extraction.gds;
  const double dbu = gds.dbu;
  std::optional<std::string> top_name = gds.top_cell_name();
  const gds::GdsCellData* top = top_name ? gds.get_cell(*top_name) : nullptr;
  if (top_name) scene.top_cell = *top_name;
  // The chip's ports where the extraction found them: known also when the
  // run let the layout's cells go.
  for (const auto& [name, at] : extraction.netlist.ports) {
    if (auto it = extraction.port_positions.find(at); it != extraction.port_positions.end()) {
      scene.ports.emplace_back(name, it->second.x, it->second.y);
      scene.bounds.add(it->second.x, it->second.y);
    }
  }
  if (!top) {
    scene.note = "The layout's cells were not kept: only ports and errors are drawn.";
    return scene;
  }

  Walk walk;
  if (Status walked = netlist::extractor::walk_hierarchy(gds, *top, open_components, {}, walk);
      !walked) {
    scene.note = "The layout's hierarchy could not be walked: " + walked.error().message();
    return scene;
  }
  scene.instances = walk.leaves.size();
  // What the picture needs of each leaf's cell, found once per cell through
  // the walk's record of it: a leaf then costs one pointer lookup.
  struct LeafCell {
    const Box* box;
    const shorts::LayerPolygonMap* shapes;  // on the port layers
    size_t points = 0;
  };
  std::vector<std::string_view> leaf_cells;
  for (const auto& [name, info] : walk.cells) leaf_cells.push_back(name);
  const std::vector<Layer> layers = port_layers(gds, leaf_cells);
  CellBoxes boxes(gds);
  shorts::CellPolygonCache cache;
  std::unordered_map<const netlist::extractor::CellInfo*, LeafCell> cell_of;
  for (const auto& [name, info] : walk.cells) {
    LeafCell c{&boxes.of(name), layers.empty() ? nullptr : &cache.get(gds, name, layers)};
    if (c.shapes) {
      for (const auto& [layer, polygons] : *c.shapes) {
        for (const auto& polygon : polygons) c.points += polygon.size();
      }
    }
    cell_of.emplace(&info, c);
  }
  std::vector<const LeafCell*> leaf_cell(walk.leaves.size());
  for (size_t i = 0; i < walk.leaves.size(); ++i) {
    leaf_cell[i] = &cell_of.at(walk.leaves[i].info);
    // Shapes are drawn only when all of them fit the budget.
    scene.shape_points += leaf_cell[i]->points;
  }
  Box own = boxes.of(*top_name);  // the whole top cell, placed or not
  own.x0 *= dbu, own.y0 *= dbu, own.x1 *= dbu, own.y1 *= dbu;

  if (walk.leaves.size() <= budget.outlines) {
    scene.detail = HtmlDetail::outlines;
    scene.outlines.reserve(walk.leaves.size() * 32);
    for (size_t i = 0; i < walk.leaves.size(); ++i) {
      if (!leaf_cell[i]->box->empty()) {
        append_outline(scene.outlines, *leaf_cell[i]->box, walk.leaves[i].t, dbu, scene.bounds);
      }
    }
  } else {
    // Density: leaves counted by the tile their outline's centre falls in.
    scene.detail = HtmlDetail::tiles;
    scene.bounds.add(own);
    const double w = own.x1 - own.x0, h = own.y1 - own.y0;
    const size_t grid = std::max<size_t>(1, budget.tile_grid);
    const double side = std::max(std::max(w, h) / static_cast<double>(grid), 1e-3);
    const size_t nx = std::min(grid, static_cast<size_t>(std::ceil(w / side)) + 1);
    const size_t ny = std::min(grid, static_cast<size_t>(std::ceil(h / side)) + 1);
    std::vector<uint32_t> count(nx * ny, 0);
    for (size_t i = 0; i < walk.leaves.size(); ++i) {
      const Box& b = *leaf_cell[i]->box;
      if (b.empty()) continue;
      const auto [cx, cy] = walk.leaves[i].t.apply((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
      const double fx = (cx * dbu - own.x0) / side, fy = (cy * dbu - own.y0) / side;
      if (!(fx >= 0 && fy >= 0)) continue;
      const size_t ix = std::min(nx - 1, static_cast<size_t>(fx));
      const size_t iy = std::min(ny - 1, static_cast<size_t>(fy));
      ++count[iy * nx + ix];
    }
    const uint32_t most = *std::max_element(count.begin(), count.end());
    scene.tiles.assign(kTileLevels, std::string());
    for (size_t iy = 0; iy < ny; ++iy) {
      for (size_t ix = 0; ix < nx; ++ix) {
        const uint32_t c = count[iy * nx + ix];
        if (c == 0) continue;
        // Levels on a log scale: a tile of one instance still shows.
        const double share = std::log1p(c) / std::log1p(most);
        const size_t level =
            std::min(kTileLevels - 1,
                     std::max<size_t>(1, static_cast<size_t>(std::ceil(share * kTileLevels))) - 1);
        std::string& d = scene.tiles[level];
        d.push_back('M');
        append_um(d, own.x0 + static_cast<double>(ix) * side);
        d.push_back(' ');
        append_um(d, own.y0 + static_cast<double>(iy) * side);
        d.push_back('h');
        append_um(d, side);
        d.push_back('v');
        append_um(d, side);
        d.push_back('h');
        append_um(d, -side);
        d.push_back('Z');
      }
    }
  }

  if (scene.shape_points > 0 && scene.shape_points <= budget.polygon_points) {
    if (scene.detail == HtmlDetail::outlines) scene.detail = HtmlDetail::shapes;
    std::map<Layer, std::string> paths;
    std::vector<std::pair<double, double>> ring;
    for (size_t i = 0; i < walk.leaves.size(); ++i) {
      const Leaf& leaf = walk.leaves[i];
      for (const auto& [layer, polygons] : *leaf_cell[i]->shapes) {
        std::string& d = paths[layer];
        for (const auto& polygon : polygons) {
          ring.clear();
          for (const auto& [x, y] : polygon) {
            const auto [px, py] = leaf.t.apply(x, y);
            ring.emplace_back(px * dbu, py * dbu);
          }
          append_ring(d, ring);
        }
      }
    }
    for (auto& [layer, d] : paths)
      scene.shapes.emplace_back(shorts::layer_text(layer), std::move(d));
  } else if (scene.shape_points > budget.polygon_points) {
    scene.note = "Shapes are not drawn: " + std::to_string(scene.shape_points) +
                 " points on the port layers, more than " + std::to_string(budget.polygon_points) +
                 ".";
  }
  if (scene.detail == HtmlDetail::tiles) {
    scene.note += std::string(scene.note.empty() ? "" : " ") + std::to_string(scene.instances) +
                  " instances, more than " + std::to_string(budget.outlines) +
                  ": drawn as density tiles.";
  }
  return scene;
}

void add_shape_bounds(Box& bounds, const tessik_rdb::Value& v) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, tessik_rdb::BoxValue>) {
          bounds.add(s.left, s.bottom), bounds.add(s.right, s.top);
        } else if constexpr (std::is_same_v<T, tessik_rdb::PolygonValue>) {
          for (const auto& [x, y] : s.points) bounds.add(x, y);
        } else if constexpr (std::is_same_v<T, tessik_rdb::EdgeValue>) {
          bounds.add(s.x1, s.y1), bounds.add(s.x2, s.y2);
        } else if constexpr (std::is_same_v<T, tessik_rdb::PointValue>) {
          bounds.add(s.x, s.y);
        }
      },
      v);
}

// One shape as the page's script reads it: its kind, then its numbers.
nlohmann::json shape_json(const tessik_rdb::Value& v) {
  return std::visit(
      [](const auto& s) -> nlohmann::json {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, tessik_rdb::BoxValue>) {
          return {"box", s.left, s.bottom, s.right, s.top};
        } else if constexpr (std::is_same_v<T, tessik_rdb::PolygonValue>) {
          nlohmann::json a = nlohmann::json::array({"polygon"});
          for (const auto& [x, y] : s.points) a.push_back(x), a.push_back(y);
          return a;
        } else if constexpr (std::is_same_v<T, tessik_rdb::EdgeValue>) {
          return {"edge", s.x1, s.y1, s.x2, s.y2};
        } else if constexpr (std::is_same_v<T, tessik_rdb::PointValue>) {
          return {"point", s.x, s.y};
        } else {
          return nullptr;  // markers hold no text
        }
      },
      v);
}

// JSON text that can sit inside a <script> element: "<", ">" and "&" only
// occur inside strings there, where their escapes read the same.
std::string script_safe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

HtmlPage html_report(const LvsResult& result, const netlist::types::ExtractionResult& extraction,
                     const std::unordered_map<std::string, std::pair<double, double>>* placements,
                     const std::unordered_set<std::string>& open_components,
                     const HtmlRunInfo& info, const HtmlBudget& budget) {
  Scene scene = layout_scene(extraction, open_components, budget);
  const std::vector<ErrorMarker> markers =
      error_markers(result, &extraction.port_positions, placements);

  nlohmann::json errors = nlohmann::json::array();
  for (const ErrorMarker& m : markers) {
    nlohmann::json shapes = nlohmann::json::array();
    for (const auto& v : m.shapes) {
      shapes.push_back(shape_json(v));
      add_shape_bounds(scene.bounds, v);
    }
    nlohmann::json e = {{"category", m.category}, {"message", m.message}, {"shapes", shapes}};
    if (m.comment) e["comment"] = *m.comment;
    errors.push_back(std::move(e));
  }
  nlohmann::json categories = nlohmann::json::array();
  for (const auto& [path, description] : error_category_descriptions())
    categories.push_back({path, description});
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& [name, x, y] : scene.ports) ports.push_back({name, x, y});
  if (scene.bounds.empty()) scene.bounds.add(0, 0);
  // A chip of one point still gets a view of some size.
  if (scene.bounds.x1 - scene.bounds.x0 < 1 && scene.bounds.y1 - scene.bounds.y0 < 1)
    scene.bounds.grow(5);
  const nlohmann::json data = {
      {"bounds", {scene.bounds.x0, scene.bounds.y0, scene.bounds.x1, scene.bounds.y1}},
      {"categories", categories},
      {"errors", errors},
      {"ports", ports},
  };

  const size_t counts[] = {result.instance_errors.size(), result.net_errors.size(),
                           result.port_errors.size(), result.open_errors.size(),
                           result.short_errors.size()};
  const char* kinds[] = {"instance", "net", "port", "open", "short"};

  std::string h;
  h.reserve(scene.outlines.size() + scene.shapes.size() * 64 + 64 * 1024);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>LVS report: " + escape_html(info.layout) + "</title>\n<style>";
  h += kHtmlStyle;
  h += "</style>\n</head>\n<body>\n<header>\n";
  h += "<h1 id=\"verdict\" class=\"";
  h += result.ok ? "pass" : "fail";
  h += "\">" + escape_html(info.verdict) + "</h1>\n<table id=\"counts\"><tr>";
  for (const char* k : kinds) h += std::string("<th>") + k + "</th>";
  h += "</tr><tr>";
  for (size_t i = 0; i < 5; ++i) {
    h += std::string("<td data-kind=\"") + kinds[i] + "\">" + std::to_string(counts[i]) + "</td>";
  }
  h += "</tr></table>\n<dl id=\"run\">\n<dt>Layout</dt><dd>" + escape_html(info.layout) + "</dd>\n";
  h += "<dt>Schematic</dt><dd>";
  for (size_t i = 0; i < info.schematics.size(); ++i) {
    h += (i ? "<br>" : "") + escape_html(info.schematics[i]);
  }
  h += "</dd>\n<dt>Top cell</dt><dd>" + escape_html(scene.top_cell) + "</dd>\n";
  for (const auto& [name, value] : info.settings) {
    h += "<dt>" + escape_html(name) + "</dt><dd>" + escape_html(value) + "</dd>\n";
  }
  h += "</dl>\n</header>\n<main>\n<section id=\"picture\">\n<div id=\"toolbar\">";
  h += "<button id=\"fit\" type=\"button\">fit</button> <span id=\"detail\">" +
       std::to_string(scene.instances) + " instances";
  if (!scene.note.empty()) h += ". " + escape_html(scene.note);
  h += "</span></div>\n";
  h += "<svg id=\"view\" xmlns=\"http://www.w3.org/2000/svg\" preserveAspectRatio=\"xMidYMid "
       "meet\">\n<g id=\"world\" transform=\"scale(1,-1)\">\n<g id=\"layout\">\n";
  for (size_t i = 0; i < scene.tiles.size(); ++i) {
    if (scene.tiles[i].empty()) continue;
    h += "<path class=\"tiles\" fill-opacity=\"" +
         std::to_string(0.12 + 0.7 * static_cast<double>(i) / (kTileLevels - 1)).substr(0, 4) +
         "\" d=\"" + scene.tiles[i] + "\"/>\n";
  }
  for (const auto& [layer, d] : scene.shapes) {
    h += "<path class=\"shapes\" data-layer=\"" + layer + "\" d=\"" + d + "\"/>\n";
  }
  if (!scene.outlines.empty()) h += "<path class=\"outlines\" d=\"" + scene.outlines + "\"/>\n";
  h += "</g>\n<g id=\"ports\"></g>\n<g id=\"halos\"></g>\n<g "
       "id=\"markers\"></g>\n</g>\n</svg>\n</section>\n";
  h += "<aside id=\"errors\">\n<div id=\"filters\"></div>\n<div id=\"list\"></div>\n</aside>\n";
  h += "</main>\n<script type=\"application/json\" id=\"tessik-data\">";
  h += script_safe(data.dump());
  h += "</script>\n<script>";
  h += kHtmlScript;
  h += "</script>\n</body>\n</html>\n";

  HtmlPage page;
  page.html = std::move(h);
  page.detail = scene.detail;
  page.instances = scene.instances;
  page.shape_points = scene.shape_points;
  return page;
}

}  // namespace tessik_core::lvs
