// An LVS result as a located report database: the fixed tree of error
// categories under "LVS", one item per error with its message, and shapes
// (micrometres) where the port positions and schematic placements tell
// where the error is. `LvsResult::to_rdb_with_positions` builds the whole
// database; the item of one open error is also available on its own.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/extract/types.h"
#include "core/lvs/result.h"
#include "rdb/report_database.h"

namespace tessik_core::lvs {

// The "LVS.open" item filed under `cell`: the message, then for each port
// the table holds a box 1 high and as wide as the port (1 when it has no
// width) centred on it.
tessik_rdb::Item open_error_item(const std::string& message, const std::string& cell,
                                 const std::vector<InstancePort>& ports,
                                 const netlist::types::PortPositions* port_positions);

// One error as every writer that shows places draws it: its category path,
// its message, the comment of its item (net errors) and the shapes that mark
// it (boxes, polygons, edges, points, micrometres; never text).
struct ErrorMarker {
  std::string category;
  std::string message;
  std::optional<std::string> comment;
  std::vector<tessik_rdb::Value> shapes;
};

// The markers of a result, one per item of its report database in item
// order: the shapes are those `to_rdb_with_positions` computes, taken from
// its items, so the lyrdb and the page cannot place an error differently.
std::vector<ErrorMarker> error_markers(
    const LvsResult& result, const netlist::types::PortPositions* port_positions,
    const std::unordered_map<std::string, std::pair<double, double>>* placements);

// Category path -> description, for every category of the tree the items
// are filed under ("LVS.net.missing_in_layout" -> "Missing in layout").
std::vector<std::pair<std::string, std::string>> error_category_descriptions();

// A rectangle or an edge (from min to max corner), micrometres.
struct Box {
  double min_x, min_y, max_x, max_y;
};

// The pieces of explained and width-checked items, for every writer that
// shows them.
// "a,o1 and b,o2: dx 0 nm, dy 2000 nm, facing; fails: distance".
std::string port_pair_text(const PortPairFacts& facts);
// "Near ports:" and one port_pair_text line each, or "No layout port
// within 10 um".
std::string near_ports_comment(const std::vector<PortPairFacts>& near);
// From the open port to its nearest near port, when both are placed.
std::optional<Box> nearest_edge(const std::vector<PortPairFacts>& near,
                                const netlist::types::PortPositions* port_positions);
// "Width mismatch: a,o1 (0.5 um) <-> b,o2 (0.45 um)".
std::string width_message(const WidthError& error);
// A square as wide as the wider port, centred between the placed ports.
std::optional<Box> width_box(const WidthError& error,
                             const netlist::types::PortPositions* port_positions);

}  // namespace tessik_core::lvs
