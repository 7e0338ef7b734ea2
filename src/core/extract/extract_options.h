// Knobs of the extraction that benchmarks, tests and the LVS run turn: phase
// timing, lower limits, the size from which a second thread is used, and
// whether the layout's shapes outlive the placement.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "core/extract/extractor.h"
#include "core/extract/match.h"
#include "core/extract/walker.h"

namespace tessik_core::netlist::extractor {

// Wall-clock seconds of the extraction's phases.
struct ExtractPhases {
  double walk = 0.0;     // hierarchy walk: the leaf instances
  double place = 0.0;    // instance table, and beside it placed ports and their grid index
  double match = 0.0;    // pairing coincident, facing ports
  double records = 0.0;  // nets, top ports and open ports as records
};

struct ExtractOptions {
  ExtractPhases* phases = nullptr;  // receives the times when given
  ExtractLimits limits{};
  size_t parallel_leaves = kParallelLeaves;  // two threads from this many leaves
  // False frees the layout's cells, library and placement names once the
  // hierarchy is walked (the leaves keep copies of their names): the
  // result's `gds` keeps its metadata only.
  bool keep_geometry = true;
  // With positions kept: the nets stay compact (ExtractionResult::net_ports)
  // instead of records in `netlist.nets`.
  bool compact_nets = false;
  // With positions kept: connections whose two ports have widths that
  // differ by more than 1 nm are listed (ExtractionResult::width_mismatches).
  bool check_widths = false;
};

// extract_loaded with these options.
Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions, const ExtractOptions& options);

}  // namespace tessik_core::netlist::extractor
