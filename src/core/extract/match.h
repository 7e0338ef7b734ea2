// The pairing of placed ports: the records the sweep reads and the rules it
// applies.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/extract/extractor.h"
#include "core/parallel.h"

namespace tessik_core::netlist::extractor {

// Below this many leaves a second thread costs more than it saves.
constexpr size_t kParallelLeaves = 4'000;

// A placed port as the matcher sees it. Names and types point into records
// that outlive the extraction (raw ports of the layout, or caller's ports);
// `inst` numbers instance names, so equal names have equal numbers.
struct PortRec {
  uint32_t inst;
  const gds::RawPort* raw;  // name and type
  double x;
  double y;
  double rotation;
};

// Square window on the micrometre floats, measured in whole nanometres.
// `tolerance` must be non-negative.
inline bool in_window(double x1, double y1, double x2, double y2, int64_t tolerance) {
  auto within = [tolerance](int64_t d) { return d <= tolerance && d >= -tolerance; };
  return within(gds::round_to_i64((x1 - x2) * 1000.0)) &&
         within(gds::round_to_i64((y1 - y2) * 1000.0));
}

// A port width in micrometres, rounded to the picometre: 450 database units
// of 0.001 um read 0.45, not 0.45000000000000001.
inline double width_um(int64_t width, double dbu) {
  return std::round(static_cast<double>(width) * dbu * 1e6) / 1e6;
}

// Widths (micrometres) that differ by more than 1 nm; the margin absorbs
// the rounding of the micrometre floats, so exactly 1 nm is no difference.
inline bool widths_differ(double w1, double w2) { return std::abs(w1 - w2) * 1000.0 > 1.0 + 1e-6; }

// The widths of a connection of two placed ports when both have one and
// they differ by more than 1 nm (the net index is left 0 for the caller).
std::optional<types::ExtractionResult::WidthMismatch> width_mismatch(const PortRec& a,
                                                                     const PortRec& b, double dbu);

// Accepted pairs (i, j), j > i, ordered by i, then by candidate order. With
// `parallel` the sweep runs on two threads; the result is the same.
std::vector<std::pair<uint32_t, uint32_t>> match(const std::vector<PortRec>& recs,
                                                 const PortIndex& index, int64_t tolerance,
                                                 bool parallel);

// find_connections with the choice of threads.
std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance,
                                              bool parallel);

using tessik_core::run_both;

}  // namespace tessik_core::netlist::extractor
