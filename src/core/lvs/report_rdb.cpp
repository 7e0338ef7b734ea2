/*
 * Turns an LVS result into a report database of categorised items, each with a message, an
 * optional comment and, when port positions or placements are passed, geometry that marks the
 * error. to_rdb_with_positions builds the category tree and then one item per error, using one
 * builder per error kind; open errors without ports are left out. error_markers runs that
 * conversion and flattens each item into a marker of category path, message, comment and shapes.
 * error_category_descriptions lists every category path with its description. With null position
 * tables, items carry text only.
 */
#include "core/lvs/report_rdb.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "core/lvs/equivalence.h"

namespace tessik_core::lvs {

namespace {

using netlist::types::Port;
using tessik_rdb::Category;
using tessik_rdb::Item;
using tessik_rdb::ReportDatabase;
using PortTable = netlist::types::PortPositions;
using Placements = std::unordered_map<std::string, std::pair<double, double>>;

// Shared so that the width leaf reads the same in a result's tree and in the list of all category
// descriptions.
constexpr const char* kWidthDescription = "Width mismatches at connections";

Category leaf(const char* name, const char* description) {
  return Category::create(name).with_description(description);
}

// Item paths join category names with dots from the root, so LVS, net and missing_in_layout give
// LVS.net.missing_in_layout; the path strings used by the item builders below must match this
// tree. The callers append the width leaf, not this function.
Category category_tree(bool shorts_checked) {
  Category tree =
      Category::create("LVS")
          .with_description("LVS Errors")
          .with_subcategory(
              Category::create("instance")
                  .with_description("Instance mismatches")
                  .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                  .with_subcategory(leaf("missing_in_schematic", "Missing in schematic"))
                  .with_subcategory(leaf("component_mismatch", "Component mismatch")))
          .with_subcategory(
              Category::create("net")
                  .with_description("Net mismatches")
                  .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                  .with_subcategory(leaf("missing_in_schematic", "Missing in schematic")))
          .with_subcategory(
              Category::create("port")
                  .with_description("Port mismatches")
                  .with_subcategory(leaf("missing_in_layout", "Missing in layout"))
                  .with_subcategory(leaf("missing_in_schematic", "Missing in schematic"))
                  .with_subcategory(leaf("mismatch", "Port mismatch")))
          .with_subcategory(leaf("open", "Open (dangling) ports"));
  if (!shorts_checked) return tree;
  return std::move(tree).with_subcategory(leaf("short", "Geometric shorts (unexpected overlaps)"));
}

using Bounds = Box;

// The extent of the ports of each named instance, in one pass over the
// port table (a scan per error would cost errors x ports).
std::unordered_map<std::string, Bounds> instance_bounds(const std::vector<InstanceError>& errors,
                                                        const PortTable& ports) {
  // Keys are the instances that need a box, each empty until one of its ports is found; operator[]
  // inserts them and merges duplicate names. Instances missing in layout are skipped, because
  // instance_item places those by their schematic placement instead.
  std::unordered_map<std::string, std::optional<Bounds>> wanted;
  for (const auto& e : errors) {
    if (!std::holds_alternative<InstanceError::MissingInLayout>(e.value)) wanted[e.name()];
  }
  // When no error needs a box, the port table is not scanned at all.
  if (!wanted.empty()) {
    for (const auto& [key, port] : ports) {
      auto it = wanted.find(key.instance);
      if (it == wanted.end()) continue;
      auto& b = it->second;
      // The first port found for an instance seeds a box of zero size at that port.
      if (!b) {
        b = Bounds{port.x, port.y, port.x, port.y};
      } else {
        b->min_x = std::min(b->min_x, port.x);
        b->min_y = std::min(b->min_y, port.y);
        b->max_x = std::max(b->max_x, port.x);
        b->max_y = std::max(b->max_y, port.y);
      }
    }
  }
  // Instances with no port in the table stay empty and are dropped here, so their items get no
  // box.
  std::unordered_map<std::string, Bounds> out;
  for (auto& [name, b] : wanted) {
    if (b) out.emplace(name, *b);
  }
  return out;
}

// Picks the category path and message by error variant, then adds a box. An instance missing in
// layout gets a 1 by 1 box centred on its placement, if placements are given and include it: (10,
// 4) gives (9.5, 3.5)-(10.5, 4.5). Any other instance gets the extent of its ports from bounds,
// when it has one.
Item instance_item(const InstanceError& error, const std::string& cell,
                   const std::unordered_map<std::string, Bounds>& bounds,
                   const Placements* placements) {
  auto [path, message] = std::visit(
      Overloaded{
          [](const InstanceError::MissingInLayout& e) {
            return std::pair<const char*, std::string>{
                "LVS.instance.missing_in_layout",
                "Instance '" + e.name + "' (" + e.component + ") in schematic but not in layout"};
          },
          [](const InstanceError::MissingInSchematic& e) {
            return std::pair<const char*, std::string>{
                "LVS.instance.missing_in_schematic",
                "Instance '" + e.name + "' (" + e.component + ") in layout but not in schematic"};
          },
          [](const InstanceError::ComponentMismatch& e) {
            return std::pair<const char*, std::string>{
                "LVS.instance.component_mismatch", "Instance '" + e.name + "': schematic has '" +
                                                       e.schematic_component + "', layout has '" +
                                                       e.layout_component + "'"};
          },
      },
      error.value);
  Item item = Item::create(path, cell).with_text(std::move(message));
  if (std::holds_alternative<InstanceError::MissingInLayout>(error.value)) {
    if (placements) {
      if (auto it = placements->find(error.name()); it != placements->end()) {
        const auto [x, y] = it->second;
        item = std::move(item).with_box(x - 0.5, y - 0.5, x + 0.5, y + 0.5);
      }
    }
  } else if (auto it = bounds.find(error.name()); it != bounds.end()) {
    Bounds b = it->second;
    // A box of no width (ports in one column or row) would not show.
    if (b.max_x - b.min_x < 0.001) {
      b.min_x -= 1;
      b.max_x += 1;
    }
    if (b.max_y - b.min_y < 0.001) {
      b.min_y -= 1;
      b.max_y += 1;
    }
    item = std::move(item).with_box(b.min_x, b.min_y, b.max_x, b.max_y);
  }
  return item;
}

// find_last_not_of returns npos for an empty or all-blank string, and then the whole string is
// erased.
void trim_trailing_space(std::string& s) {
  const auto end = s.find_last_not_of(" \t\n\r\f\v");
  s.erase(end == std::string::npos ? 0 : end + 1);
}

// Every pair of ports across two different references, one per line, when
// there is more than one such pair. Empty otherwise.
std::optional<std::string> cross_pairs(const std::vector<std::vector<InstancePort>>& expanded) {
  if (expanded.size() < 2) return std::nullopt;
  // Counts the pairs in one pass: before holds the total size of the earlier lists, so sizes 2, 3,
  // 1 give 0 + 2*3 + 5*1 = 11 pairs.
  std::uint64_t count = 0, before = 0;
  for (const auto& e : expanded) {
    count += before * e.size();
    before += e.size();
  }
  // A single pair adds nothing worth listing, so text is made only for two pairs or more.
  if (count <= 1) return std::nullopt;
  std::string text = "Cross-pairs (" + std::to_string(count) + "):";
  // Lists the pairs in the same order they were counted: each earlier reference against each later
  // one, and every port of one against every port of the other.
  for (size_t i = 0; i < expanded.size(); ++i) {
    for (size_t j = i + 1; j < expanded.size(); ++j) {
      for (const auto& a : expanded[i]) {
        for (const auto& b : expanded[j]) {
          text.append("\n  ").append(a.instance).push_back(',');
          text.append(a.port).append(" <-> ").append(b.instance).push_back(',');
          text.append(b.port);
        }
      }
    }
  }
  // Drops any trailing blanks carried by the last port name.
  trim_trailing_space(text);
  return text;
}

// The message lists the net's port references, as a <-> b for two and in braces for any other
// count, and says on which side the net is missing. The comment lists the cross pairs, or the
// explanation when there is one. With positions, the net is drawn as edges between port centres.
Item net_item(const NetError& error, const std::string& cell, const PortTable* ports) {
  // Only MissingInLayout is worded as present in the schematic; any other kind is worded as
  // missing in the schematic.
  const bool in_schematic = error.kind == NetError::Kind::MissingInLayout;
  const char* suffix =
      in_schematic ? "in schematic but not in layout" : "in layout but not in schematic";
  std::string message = "Net ";
  if (error.ports.size() == 2) {
    message += error.ports[0].to_string() + " <-> " + error.ports[1].to_string();
  } else {
    message += '{';
    for (size_t i = 0; i < error.ports.size(); ++i) {
      if (i) message += "; ";
      message += error.ports[i].to_string();
    }
    message += '}';
  }
  message.append(" ").append(suffix);

  Item item = Item::create(
                  in_schematic ? "LVS.net.missing_in_layout" : "LVS.net.missing_in_schematic", cell)
                  .with_text(std::move(message));
  // Each reference is expanded once into its instance ports; these lists feed both the cross-pair
  // comment and the geometry below.
  std::vector<std::vector<InstancePort>> expanded;
  expanded.reserve(error.ports.size());
  for (const auto& ref : error.ports) expanded.push_back(expand_port_ref(ref));
  auto comment = cross_pairs(expanded);
  // When present, the explanation replaces the cross-pair list as the comment.
  if (error.explanation) {
    // Two single ports: no cross pairs to list beside it.
    comment = port_pair_text(*error.explanation);
  }
  if (comment) item = std::move(item).with_comment(std::move(*comment));

  // Without a port table, the item has text and comment only.
  if (!ports) return item;
  // Each reference's placed ports meet at their centre; the centres are
  // then joined directly (two) or through their common centre (three or more).
  std::vector<Point> centres;
  std::vector<Point> placed;
  for (const auto& list : expanded) {
    placed.clear();
    for (const auto& p : list) {
      if (auto it = ports->find(p); it != ports->end())
        placed.emplace_back(it->second.x, it->second.y);
    }
    // A reference with none of its ports placed adds no centre and no edges.
    if (placed.empty()) continue;
    double sx = 0, sy = 0;
    for (const auto& [x, y] : placed) {
      sx += x;
      sy += y;
    }
    // The centre is the mean of the placed ports: (0, 0) and (4, 2) give (2, 1), with an edge from
    // each port to it.
    const Point c{sx / placed.size(), sy / placed.size()};
    // A lone placed port needs no edge; it only becomes its reference's centre.
    if (placed.size() >= 2) {
      for (const auto& [x, y] : placed) item = std::move(item).with_edge(x, y, c.first, c.second);
    }
    centres.push_back(c);
  }
  // One centre is marked as a point, two as one edge, and three or more as edges to their mean:
  // centres (0, 0), (6, 0) and (0, 3) meet at (2, 1).
  if (centres.size() == 1) {
    item = std::move(item).with_point(centres[0].first, centres[0].second);
  } else if (centres.size() == 2) {
    item = std::move(item).with_edge(centres[0].first, centres[0].second, centres[1].first,
                                     centres[1].second);
  } else if (centres.size() >= 3) {
    double sx = 0, sy = 0;
    for (const auto& [x, y] : centres) {
      sx += x;
      sy += y;
    }
    const double mx = sx / centres.size(), my = sy / centres.size();
    for (const auto& [x, y] : centres) item = std::move(item).with_edge(x, y, mx, my);
  }
  return item;
}

// Chooses the path, the message and the port to mark by error variant; a mismatch is marked at its
// layout-side port. The tuple's pointer points into error.value, which lives for the whole call.
// With a port table and a known position, the item gets a point there.
Item port_item(const PortError& error, const std::string& cell, const PortTable* ports) {
  auto located = [](const char* path, std::string message, const InstancePort& at) {
    return std::tuple<const char*, std::string, const InstancePort*>{path, std::move(message), &at};
  };
  auto [path, message, at] = std::visit(
      Overloaded{
          [&](const PortError::MissingInLayout& e) {
            return located("LVS.port.missing_in_layout",
                           "Port '" + e.name + "' (" + e.instance_port.instance + "," +
                               e.instance_port.port + ") in schematic but not in layout",
                           e.instance_port);
          },
          [&](const PortError::MissingInSchematic& e) {
            return located("LVS.port.missing_in_schematic",
                           "Port '" + e.name + "' (" + e.instance_port.instance + "," +
                               e.instance_port.port + ") in layout but not in schematic",
                           e.instance_port);
          },
          [&](const PortError::Mismatch& e) {
            return located("LVS.port.mismatch",
                           "Port '" + e.name + "': schematic has " + e.schematic_port.instance +
                               "," + e.schematic_port.port + ", layout has " +
                               e.layout_port.instance + "," + e.layout_port.port,
                           e.layout_port);
          },
      },
      error.value);
  Item item = Item::create(path, cell).with_text(std::move(message));
  if (ports) {
    if (auto it = ports->find(*at); it != ports->end()) {
      item = std::move(item).with_point(it->second.x, it->second.y);
    }
  }
  return item;
}

// No message for an open error without ports: it gets no item.
std::optional<std::string> open_message(const OpenError& error) {
  const auto& ports = error.instance_ports;
  if (ports.empty()) return std::nullopt;
  // One port reads as a single open port; several ports of one instance are grouped into one
  // InstancePorts so the instance is named once; ports across instances are listed one by one.
  if (ports.size() == 1) return "Open port: " + ports[0].to_string() + " is not connected";
  // Groups only when every port belongs to the first port's instance.
  const bool one_instance = std::all_of(ports.begin(), ports.end(), [&](const InstancePort& p) {
    return p.instance == ports[0].instance;
  });
  if (one_instance) {
    tessik_netlist::InstancePorts group{ports[0].instance, {}};
    for (const auto& p : ports) group.ports.push_back(p.port);
    return "Open port: " + group.to_string() + " is not connected";
  }
  std::string text = "Open ports: ";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i) text += ", ";
    text += ports[i].to_string();
  }
  return text + " are not connected";
}

// Names both chains, any chains the short runs through and the number of overlap locations, as in
// Geometric short between 'a' and 'b' through 'c', 'd' (2 locations). Each overlap polygon is
// added as a shape.
Item short_item(const ShortError& error, const std::string& cell) {
  std::string through;
  if (!error.through_chains.empty()) {
    through = " through '";
    for (size_t i = 0; i < error.through_chains.size(); ++i) {
      if (i) through += "', '";
      through += error.through_chains[i];
    }
    through += "'";
  }
  const size_t n = error.overlap_polygons.size();
  Item item =
      Item::create("LVS.short", cell)
          .with_text("Geometric short between '" + error.chain1 + "' and '" + error.chain2 + "'" +
                     through + " (" + std::to_string(n) + " location" + (n == 1 ? "" : "s") + ")");
  for (const auto& polygon : error.overlap_polygons) item = std::move(item).with_polygon(polygon);
  return item;
}

// A number in its shortest exact form: 0.5, 0.45, 2.
std::string shortest(double v) {
  // std::to_chars without a format gives the shortest text that reads back as the same double; if
  // it fails, the fixed six-decimal std::to_string form is used.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

// Text from width_message and, when either port of the pair is placed, the square from width_box.
Item width_item(const WidthError& error, const std::string& cell, const PortTable* ports) {
  Item item = Item::create("LVS.width", cell).with_text(width_message(error));
  if (auto box = width_box(error, ports)) {
    item = std::move(item).with_box(box->min_x, box->min_y, box->max_x, box->max_y);
  }
  return item;
}

// The near ports of an explained open error as its comment, and an edge
// from the open port to the nearest one where both positions are known.
Item with_near_ports(Item item, const OpenError& error, const PortTable* ports) {
  // Errors without near-port facts keep their item unchanged.
  if (!error.near) return item;
  item = std::move(item).with_comment(near_ports_comment(*error.near));
  if (auto edge = nearest_edge(*error.near, ports)) {
    item = std::move(item).with_edge(edge->min_x, edge->min_y, edge->max_x, edge->max_y);
  }
  return item;
}

}  // namespace

// Describes one port pair: offsets in nm; facing when the rotation difference is within 1 degree
// of 180 (179.5 counts, 178 prints its difference); types and widths only when both sides have
// them; then the failed checks, or none.
std::string port_pair_text(const PortPairFacts& f) {
  std::string text = f.from.to_string() + " and " + f.port.to_string() + ": dx " +
                     std::to_string(f.dx_nm) + " nm, dy " + std::to_string(f.dy_nm) + " nm, ";
  if (std::abs(f.rotation_difference - 180.0) < 1.0) {
    text += "facing";
  } else {
    text += "rotation difference " + shortest(f.rotation_difference) + " deg";
  }
  if (f.from_type && f.port_type) text += ", types " + *f.from_type + "/" + *f.port_type;
  if (f.from_width && f.port_width) {
    text += ", widths " + shortest(*f.from_width) + "/" + shortest(*f.port_width) + " um";
  }
  text += "; fails: ";
  if (f.reasons.empty()) text += "none";
  for (size_t i = 0; i < f.reasons.size(); ++i) {
    if (i) text += ", ";
    text += f.reasons[i];
  }
  return text;
}

std::string near_ports_comment(const std::vector<PortPairFacts>& near) {
  // An empty list still yields a comment, so the error states that no port was near.
  if (near.empty()) return "No layout port within 10 um";
  std::string text = "Near ports:";
  for (const auto& f : near) text.append("\n  ").append(port_pair_text(f));
  return text;
}

// Takes the first entry as the nearest. The Box carries the two end points, from and then to, not
// a minimum and maximum, so its x and y values may come in either order.
std::optional<Box> nearest_edge(const std::vector<PortPairFacts>& near, const PortTable* ports) {
  if (near.empty() || !ports) return std::nullopt;
  auto from = ports->find(near.front().from);
  auto to = ports->find(near.front().port);
  if (from == ports->end() || to == ports->end()) return std::nullopt;
  return Box{from->second.x, from->second.y, to->second.x, to->second.y};
}

std::string width_message(const WidthError& e) {
  return "Width mismatch: " + e.port1.to_string() + " (" + shortest(e.width1) + " um) <-> " +
         e.port2.to_string() + " (" + shortest(e.width2) + " um)";
}

// Centres a square on the mean of whichever of the two ports are placed, with a half side of half
// the larger width: ports at (0, 0) and (2, 0) with widths 0.5 and 1 give (0.5, -0.5)-(1.5, 0.5).
std::optional<Box> width_box(const WidthError& e, const PortTable* ports) {
  if (!ports) return std::nullopt;
  double sx = 0, sy = 0;
  int found = 0;
  for (const auto* key : {&e.port1, &e.port2}) {
    if (auto it = ports->find(*key); it != ports->end()) {
      sx += it->second.x;
      sy += it->second.y;
      ++found;
    }
  }
  if (found == 0) return std::nullopt;
  const double x = sx / found, y = sy / found, h = std::max(e.width1, e.width2) / 2;
  return Box{x - h, y - h, x + h, y + h};
}

// Marks each placed port with a box 1 tall and as wide as the port, or 1 wide when its width is
// unknown: width 0.8 at (3, 7) gives (2.6, 6.5)-(3.4, 7.5). Ports without positions are skipped.
Item open_error_item(const std::string& message, const std::string& cell,
                     const std::vector<InstancePort>& ports, const PortTable* port_positions) {
  Item item = Item::create("LVS.open", cell).with_text(message);
  if (!port_positions) return item;
  for (const auto& p : ports) {
    auto it = port_positions->find(p);
    if (it == port_positions->end()) continue;
    const Port& at = it->second;
    const double h = at.width ? *at.width / 2 : 0.5;
    item = std::move(item).with_box(at.x - h, at.y - 0.5, at.x + h, at.y + 0.5);
  }
  return item;
}

// Adds the category tree, with the width leaf only when widths were checked, then the items in a
// fixed order: instance, net, port, open, short and width errors. The reserve is an upper bound,
// since open errors without ports add no item.
ReportDatabase LvsResult::to_rdb_with_positions(const std::string& cell,
                                                const PortTable* port_positions,
                                                const Placements* placements,
                                                bool shorts_checked) const {
  ReportDatabase db = ReportDatabase::create("LVS Results").with_top_cell(cell);
  Category tree = category_tree(shorts_checked);
  if (widths_checked) tree = std::move(tree).with_subcategory(leaf("width", kWidthDescription));
  db.add_category(std::move(tree));
  db.add_cell(cell);
  db.items.reserve(instance_errors.size() + net_errors.size() + port_errors.size() +
                   open_errors.size() + short_errors.size() + width_errors.size());

  // Instance bounds come from one pass over the port table for all instance errors; without a
  // table the map is empty and those items get no port box.
  const auto bounds = port_positions ? instance_bounds(instance_errors, *port_positions)
                                     : std::unordered_map<std::string, Bounds>{};
  for (const auto& e : instance_errors) db.add_item(instance_item(e, cell, bounds, placements));
  for (const auto& e : net_errors) db.add_item(net_item(e, cell, port_positions));
  for (const auto& e : port_errors) db.add_item(port_item(e, cell, port_positions));
  for (const auto& e : open_errors) {
    if (auto message = open_message(e)) {
      db.add_item(with_near_ports(open_error_item(*message, cell, e.instance_ports, port_positions),
                                  e, port_positions));
    }
  }
  for (const auto& e : short_errors) db.add_item(short_item(e, cell));
  for (const auto& e : width_errors) db.add_item(width_item(e, cell, port_positions));
  return db;
}

std::vector<ErrorMarker> error_markers(const LvsResult& result, const PortTable* port_positions,
                                       const Placements* placements) {
  // The cell name is left empty; each marker takes only the category, message, comment and shapes
  // from its item.
  ReportDatabase db = result.to_rdb_with_positions(std::string(), port_positions, placements);
  std::vector<ErrorMarker> markers;
  markers.reserve(db.items.size());
  for (Item& item : db.items) {
    // Moves the item's fields out, since db is not used after this loop.
    ErrorMarker m{std::move(item.category), {}, std::move(item.comment), {}};
    m.shapes.reserve(item.values.size());
    for (tessik_rdb::Value& v : item.values) {
      if (auto* text = std::get_if<tessik_rdb::TextValue>(&v)) {
        // The first text is the message; items carry no other.
        if (m.message.empty()) m.message = std::move(text->text);
      } else {
        m.shapes.push_back(std::move(v));
      }
    }
    markers.push_back(std::move(m));
  }
  return markers;
}

namespace {

// Walks depth first, each category before its subcategories; a category without a description is
// described by its own name.
void describe(const Category& c, const std::string& prefix,
              std::vector<std::pair<std::string, std::string>>& out) {
  const std::string path = prefix.empty() ? c.name : prefix + "." + c.name;
  out.emplace_back(path, c.description.value_or(c.name));
  for (const Category& sub : c.subcategories) describe(sub, path, out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> error_category_descriptions() {
  std::vector<std::pair<std::string, std::string>> out;
  // Uses the full tree, with both the short and width leaves, so every path an item can carry has
  // a description, such as LVS.net.missing_in_layout paired with Missing in layout.
  describe(category_tree(true).with_subcategory(leaf("width", kWidthDescription)), "", out);
  return out;
}

}  // namespace tessik_core::lvs
