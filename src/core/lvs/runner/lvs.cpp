#include "core/lvs/runner/lvs.h"

#include <chrono>
#include <future>
#include <unordered_set>
#include <utility>

#include "core/extract/extract_options.h"
#include "core/extract/extractor.h"
#include "core/gds/metadata.h"
#include "core/lvs/compare.h"
#include "core/lvs/explain.h"
#include "core/lvs/mapping.h"
#include "core/parallel.h"
#include "core/shorts/equivalent_ports.h"
#include "core/shorts/short_detection.h"

namespace tessik_core::lvs::runner {

namespace {

bool wants_short_detection(const LvsConfig& config) {
  return !config.short_layers.empty() || !config.connected_layers.empty();
}

// Ports closer than this (micrometres) to an overlap's centre explain it:
// facing ports of two chains meet there by design.
constexpr double kShortPortDistance = 0.1;

std::unordered_set<std::string> chain_names(const std::vector<ShortError>& shorts) {
  std::unordered_set<std::string> names;
  for (const auto& s : shorts) {
    names.insert(s.chain1);
    names.insert(s.chain2);
  }
  return names;
}

class PhaseClock {
 public:
  explicit PhaseClock(LvsPhases* phases) : phases_(phases) {}
  // Time spent beside the laps, on another thread.
  void add(double LvsPhases::* phase, double seconds) {
    if (phases_) phases_->*phase += seconds;
  }
  void lap(double LvsPhases::* phase) {
    if (!phases_) return;
    const auto now = std::chrono::steady_clock::now();
    phases_->*phase += std::chrono::duration<double>(now - mark_).count();
    mark_ = now;
  }

 private:
  LvsPhases* phases_;
  std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

}  // namespace

namespace {

std::optional<std::string> top_component(const LvsConfig& config,
                                         const std::vector<std::string>& top_cells) {
  if (config.top_cell) return config.top_cell;
  if (!top_cells.empty()) return gds::simplify_cell_name(top_cells.front());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> top_component_name(const LvsConfig& config, const gds::GdsData& gds) {
  return top_component(config, config.top_cell ? std::vector<std::string>{} : gds.top_cell_names());
}

EquivalentGroups equivalent_port_groups(const LvsConfig& config, const gds::GdsData& gds,
                                        std::vector<std::string>* warnings) {
  EquivalentGroups groups;
  if (const auto* given = std::get_if<EquivalentPorts::Explicit>(&config.equivalent_ports.value)) {
    groups = given->groups;
  } else if (wants_short_detection(config)) {
    groups = shorts::derive_equivalent_ports(gds, config.short_layers, config.connected_layers,
                                             warnings);
  }
  if (config.use_pins) {
    std::unordered_set<std::string> covered;
    for (const auto& [component, ports] : groups) covered.insert(component);
    for (auto& group : gds.pin_equivalent_ports()) {
      if (!covered.count(group.first)) groups.push_back(std::move(group));
    }
  }
  return groups;
}

void forgive_explained_short_instances(LvsResult& result,
                                       const std::vector<ShortError>& shorts_before,
                                       const gds::ComponentPorts& component_ports) {
  const auto before = chain_names(shorts_before);
  const auto after = chain_names(result.short_errors);
  std::erase_if(result.instance_errors, [&](const InstanceError& e) {
    const auto* extra = std::get_if<InstanceError::MissingInSchematic>(&e.value);
    if (!extra || !before.count(extra->name) || after.count(extra->name)) return false;
    auto ports = component_ports.find(extra->component);
    return ports == component_ports.end() || ports->second.empty();
  });
}

void apply_shorts(LvsResult& result, std::vector<ShortError> shorts,
                  const ExtractedNetlist& schematic, const EquivalentGroups& groups,
                  const gds::ComponentPorts& component_ports) {
  result.short_errors = std::move(shorts);
  if (result.ok) result.ok = result.short_errors.empty();
  const std::vector<ShortError> before = result.short_errors;
  result.filter_schematic_shorts(schematic, groups);
  forgive_explained_short_instances(result, before, component_ports);
  result.ok = result.all_empty();
}

namespace {

// The stages of a run that take more than one call, and the threads they
// keep beside them. Each is joined before its stage returns.

// What the extraction of an LVS run keeps: the layout's shapes only for
// short detection and a report that draws them; nets as records only for
// short detection (the comparison reads them compact too).
netlist::extractor::ExtractOptions extraction_options(const LvsConfig& config) {
  netlist::extractor::ExtractOptions options;
  options.keep_geometry = wants_short_detection(config) || config.keep_layout;
  options.compact_nets = !wants_short_detection(config);
  options.check_widths = config.check_widths;
  return options;
}

// Steps 3 and 4: the flat schematic (into `prepared`) on a second thread
// while this one extracts the layout, opening the instances of schematic
// components; the extraction needs only their names. `owned`, when given,
// is `schematic` itself, handed over by the caller: it is freed while it is
// flattened, so that little of it is left when the extraction takes the
// most room.
Result<netlist::types::ExtractionResult> flatten_and_extract(
    const pl_netlist::RecursiveNetlist& schematic, pl_netlist::RecursiveNetlist* owned,
    const std::optional<std::string>& top, gds::GdsData gds, const LvsConfig& config,
    PhaseClock& clock, PreparedSchematic& prepared) {
  const std::unordered_set<std::string> open_components = component_names(schematic);
  double flatten_s = 0.0;
  BesideTask beside([&] {
    const auto start = std::chrono::steady_clock::now();
    prepared =
        owned ? process_schematic(std::move(*owned), top) : process_schematic(schematic, top);
    flatten_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  auto extracted = netlist::extractor::extract_loaded(
      std::move(gds), config.tolerance_nm, open_components, true, extraction_options(config));
  beside.finish();
  clock.add(&LvsPhases::schematic, flatten_s);
  return extracted;
}

// Step 5: layout instances paired with schematic instances by name or
// placement, then renamed after them.
InstanceMapping map_instances(const PreparedSchematic& prepared,
                              netlist::types::ExtractionResult& extraction) {
  const InstanceMapping mapping =
      build_instance_mapping(prepared.netlist, extraction, prepared.placements,
                             [&](std::string_view name) { return prepared.nested.position(name); });
  if (!mapping.empty()) remap_extraction(extraction, mapping);
  return mapping;
}

// Step 8 with the half of step 9 that forgives open ports: the open errors
// come from the layout alone, so they are filtered on a second thread
// beside the comparison. Width mismatches are not forgiven by equivalent
// ports: they are added past every filter.
LvsResult compare_layout(const ExtractedNetlist& schematic,
                         const netlist::types::ExtractionResult& extraction,
                         const EquivalentGroups& groups, const gds::ComponentPorts& component_ports,
                         const LvsConfig& config) {
  std::vector<OpenError> opens;
  BesideTask open_ports([&] {
    opens = LvsResult::filter_equivalent_open_ports(open_errors_of(extraction.open_ports), groups,
                                                    extraction);
  });
  LvsResult result = compare_with_opens(schematic, extraction, {}, component_ports);
  open_ports.finish();
  if (config.allow_schematic_opens) {
    opens = LvsResult::filter_schematic_open_ports(std::move(opens), schematic);
  }
  result.open_errors = std::move(opens);
  if (config.check_widths) {
    result.width_errors = width_errors_of(extraction);
    result.widths_checked = true;
  }
  result.ok = result.all_empty();
  return result;
}

// Step 10: geometric shorts, less those the schematic explains.
void check_shorts(LvsResult& result, const netlist::types::ExtractionResult& extraction,
                  const PreparedSchematic& prepared, const EquivalentGroups& groups,
                  const gds::ComponentPorts& component_ports, const InstanceMapping& mapping,
                  const LvsConfig& config, std::vector<std::string>& warnings) {
  std::vector<ShortError> shorts =
      shorts::detect_shorts(extraction.gds, extraction.netlist, config.short_layers,
                            config.connected_layers, kShortPortDistance, extraction.port_positions,
                            prepared.component_names, component_ports, mapping, &warnings);
  apply_shorts(result, std::move(shorts), prepared.netlist, groups, component_ports);
}

// The run of every run_lvs overload, stage by stage.
Result<LvsOutput> run(const pl_netlist::RecursiveNetlist& schematic,
                      pl_netlist::RecursiveNetlist* owned, Result<gds::GdsData> gds,
                      const LvsConfig& config, PhaseClock clock) {
  // 1-2. The layout, read once: it names the default top component.
  if (!gds) return gds.take_error();
  const std::vector<std::string> top_cells = gds->top_cell_names();
  const std::optional<std::string> top = top_component(config, top_cells);
  clock.lap(&LvsPhases::load);

  // 3-4. The flat schematic beside the extraction.
  PreparedSchematic prepared;
  auto extracted =
      flatten_and_extract(schematic, owned, top, std::move(gds).value(), config, clock, prepared);
  if (!extracted) return extracted.take_error();
  netlist::types::ExtractionResult extraction = std::move(extracted).value();
  clock.lap(&LvsPhases::extract);

  // 5. Layout instances renamed after their schematic partners.
  const InstanceMapping mapping = map_instances(prepared, extraction);
  clock.lap(&LvsPhases::mapping);

  // 6-7. Component ports and equivalent-port groups.
  const gds::ComponentPorts component_ports = extraction.gds.component_ports();
  std::vector<std::string> warnings;
  const EquivalentGroups groups = equivalent_port_groups(config, extraction.gds, &warnings);

  // 8. The comparison, its open ports forgiven by equivalent ports.
  LvsResult result = compare_layout(prepared.netlist, extraction, groups, component_ports, config);
  clock.lap(&LvsPhases::compare);

  // 9. Equivalent ports forgive the net errors they explain.
  if (!groups.empty()) result.filter_equivalent_net_errors(groups, extraction);
  clock.lap(&LvsPhases::refine);

  // 10. Geometric shorts, less those the schematic explains.
  if (wants_short_detection(config)) {
    check_shorts(result, extraction, prepared, groups, component_ports, mapping, config, warnings);
    clock.lap(&LvsPhases::shorts);
  }

  // 11-12. Related net errors merged.
  if (!groups.empty()) {
    result.merge_equivalent_port_net_errors(prepared.netlist, extraction, groups);
  }
  result.merge_into_nets();
  clock.lap(&LvsPhases::refine);

  // 13. Why the remaining open ports and missing connections fail.
  if (config.explain) {
    explain_result(result, extraction, config.tolerance_nm);
    clock.lap(&LvsPhases::explain);
  }

  // 14. The output.
  LvsOutput output;
  output.result = std::move(result);
  output.extraction = std::move(extraction);
  output.schematic = std::move(prepared.netlist);
  output.placements = std::move(prepared.placements);
  if (top_cells.size() == 1) output.layout_top_cell = top_cells.front();
  output.shorts_checked = wants_short_detection(config);
  output.warnings = std::move(warnings);
  return output;
}

}  // namespace

// The four entry points: a layout path or a layout already read, a schematic
// lent or handed over.

Result<LvsOutput> run_lvs(const pl_netlist::RecursiveNetlist& schematic,
                          const std::filesystem::path& layout, const LvsConfig& config,
                          LvsPhases* phases) {
  PhaseClock clock(phases);  // the reading counts as loading
  return run(schematic, nullptr, gds::GdsData::load(layout.string()), config, clock);
}

Result<LvsOutput> run_lvs(pl_netlist::RecursiveNetlist&& schematic,
                          const std::filesystem::path& layout, const LvsConfig& config,
                          LvsPhases* phases) {
  PhaseClock clock(phases);
  return run(schematic, &schematic, gds::GdsData::load(layout.string()), config, clock);
}

Result<LvsOutput> run_lvs(const pl_netlist::RecursiveNetlist& schematic,
                          Result<gds::GdsData> layout, const LvsConfig& config, LvsPhases* phases) {
  return run(schematic, nullptr, std::move(layout), config, PhaseClock(phases));
}

Result<LvsOutput> run_lvs(pl_netlist::RecursiveNetlist&& schematic, Result<gds::GdsData> layout,
                          const LvsConfig& config, LvsPhases* phases) {
  return run(schematic, &schematic, std::move(layout), config, PhaseClock(phases));
}

std::future<Result<gds::GdsData>> read_layout_async(const std::filesystem::path& layout) {
  return std::async(std::launch::async,
                    [path = layout.string()] { return gds::GdsData::load(path); });
}

}  // namespace tessik_core::lvs::runner
