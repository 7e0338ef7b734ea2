// An LVS result as one self-contained HTML page: the verdict and the run's
// settings, a picture of the top cell (instance outlines at schematic depth,
// the chip's ports, the layout's shapes on the layers that carry ports when
// they are few enough), every error drawn at its place with the shapes the
// report database gets, and a list of the errors by kind. The page loads
// nothing from elsewhere; its script and style are inline, and every name
// from the layout or the schematic reaches it escaped.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/extract/types.h"
#include "core/lvs/result.h"

namespace tessik_core::lvs {

// What the page says about the run beside its result; shown as given.
struct HtmlRunInfo {
  std::string layout;                   // the layout file
  std::vector<std::string> schematics;  // the schematic files, or what the schematic was
  std::string verdict;                  // the verdict line of the run
  // (name, value) of each setting in effect, in order.
  std::vector<std::pair<std::string, std::string>> settings;
};

// How much of the layout the picture draws. Past `polygon_points` points of
// shapes in total only instance outlines are drawn; past `outlines`
// instances the outlines become density tiles on a grid of `tile_grid`
// tiles across the chip's longer side. Errors are always drawn.
struct HtmlBudget {
  size_t polygon_points = 200'000;
  size_t outlines = 100'000;
  size_t tile_grid = 256;
};

// What the picture holds of the layout, for the page and its tests.
enum class HtmlDetail {
  none,      // no layout geometry at hand: ports and errors only
  outlines,  // instance outlines, no shapes
  shapes,    // instance outlines and the shapes on the port layers
  tiles,     // density tiles in place of outlines
};

struct HtmlPage {
  std::string html;
  HtmlDetail detail = HtmlDetail::none;
  size_t instances = 0;     // leaf instances at schematic depth
  size_t shape_points = 0;  // points of the shapes on the port layers (drawn or not)
};

// The page of `result`. `extraction` must keep the layout's cells and
// library (ExtractOptions::keep_geometry) for the picture of the layout;
// without them the page shows the chip's ports and the errors only.
// `open_components` are the components the extraction opened (the
// schematic's component names). Never fails.
HtmlPage html_report(const LvsResult& result, const netlist::types::ExtractionResult& extraction,
                     const std::unordered_map<std::string, std::pair<double, double>>* placements,
                     const std::unordered_set<std::string>& open_components,
                     const HtmlRunInfo& info, const HtmlBudget& budget = {});

// `text` with "&", "<", ">", the double quote and "'" as HTML character
// references.
std::string escape_html(std::string_view text);

}  // namespace tessik_core::lvs
