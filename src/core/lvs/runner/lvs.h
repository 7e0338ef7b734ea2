// The LVS driver: one run from a recursive schematic and a layout file to the
// refined result and what the reports need to place its errors.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/extract/types.h"
#include "core/gds/gds_data.h"
#include "core/lvs/lvs_config.h"
#include "core/lvs/result.h"
#include "core/lvs/runner/schematic.h"
#include "schematic/netlist.h"

namespace tessik_core::lvs::runner {

struct LvsOutput {
  LvsResult result;  // the refined comparison result
  // In schematic instance names, instance origins included. The layout
  // keeps its metadata (ports, pins, dbu) but its cells and shapes only when
  // short detection ran; without short detection the nets are compact
  // (extraction.expand_nets() spells them out as records).
  netlist::types::ExtractionResult extraction;
  ExtractedNetlist schematic;  // the flat schematic netlist compared
  PlacementTable placements;   // schematic instances, composed down to the top cell
  // The layout's top cell as it spells it, when it has exactly one.
  std::optional<std::string> layout_top_cell;
  bool shorts_checked = false;  // short detection ran
  // Shapes the geometric checks could not use (out of range, rejected by the
  // polygon library), one line each; the front ends show them as warnings.
  std::vector<std::string> warnings;
};

// Wall-clock seconds of a run's stages, for benchmarks.
struct LvsPhases {
  double load = 0.0;       // reading the layout
  double schematic = 0.0;  // flattening, on a second thread beside the extraction
  double extract = 0.0;    // extraction with positions, the wait for flattening included
  double mapping = 0.0;    // instance mapping and remap
  double compare = 0.0;    // component ports, groups and the comparison
  double refine = 0.0;     // equivalent ports and the merges
  double shorts = 0.0;     // short detection and the shorts the schematic explains
  double explain = 0.0;    // near ports and pair facts (explained runs)
};

// Loads the layout, prepares the schematic from the top component, extracts,
// maps instances, compares and refines. Fails only when the layout cannot be
// loaded or extracted (that error, unchanged); every difference is a result.
Result<LvsOutput> run_lvs(const pl_netlist::RecursiveNetlist& schematic,
                          const std::filesystem::path& layout, const LvsConfig& config,
                          LvsPhases* phases = nullptr);
// The same run, taking the schematic over: it is freed as soon as it is
// flattened, which lowers the run's peak memory by the schematic's size.
Result<LvsOutput> run_lvs(pl_netlist::RecursiveNetlist&& schematic,
                          const std::filesystem::path& layout, const LvsConfig& config,
                          LvsPhases* phases = nullptr);
// Both runs on a layout already read, or the error reading it gave (which is
// then the run's error, unchanged). `phases->load` then times only the
// choice of the top component.
Result<LvsOutput> run_lvs(const pl_netlist::RecursiveNetlist& schematic,
                          Result<gds::GdsData> layout, const LvsConfig& config,
                          LvsPhases* phases = nullptr);
Result<LvsOutput> run_lvs(pl_netlist::RecursiveNetlist&& schematic, Result<gds::GdsData> layout,
                          const LvsConfig& config, LvsPhases* phases = nullptr);

// Reads the layout on a thread of its own, so that the schematic can be
// read meanwhile; the future's value goes to run_lvs.
std::future<Result<gds::GdsData>> read_layout_async(const std::filesystem::path& layout);

// The top component to compare: `top_cell` when set, else the component name
// of the layout's top cell, else none.
std::optional<std::string> top_component_name(const LvsConfig& config, const gds::GdsData& gds);

// Equivalent-port groups of a run: the explicit groups (or, with `Auto` and
// at least one short or connected layer, groups derived from the layout's
// shapes), then, with `use_pins`, the layout's pin groups of every component
// that the former give no group.
// Shapes skipped while deriving groups are named in `warnings` when given.
EquivalentGroups equivalent_port_groups(const LvsConfig& config, const gds::GdsData& gds,
                                        std::vector<std::string>* warnings = nullptr);

// Puts the shorts found into the result and lets the schematic explain them
// away: `ok` turns false when there are shorts, filter_schematic_shorts runs,
// port-less layout instances whose shorts were all explained are no longer
// reported as extra instances, and `ok` is recomputed.
void apply_shorts(LvsResult& result, std::vector<ShortError> shorts,
                  const ExtractedNetlist& schematic, const EquivalentGroups& groups,
                  const gds::ComponentPorts& component_ports);

// Drops the MissingInSchematic instance errors of chains that took part in
// `shorts_before` but in none of the result's remaining shorts, when their
// component has no ports (no entry, or an empty one).
void forgive_explained_short_instances(LvsResult& result,
                                       const std::vector<ShortError>& shorts_before,
                                       const gds::ComponentPorts& component_ports);

}  // namespace tessik_core::lvs::runner
