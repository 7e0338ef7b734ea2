// Instance mapping: layout instances whose names the schematic does not use
// are paired with schematic instances (by placement, then by array index) and
// the extraction is rewritten in schematic names before the comparison.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/extract/types.h"
#include "netlist/extracted_netlist.h"

namespace tessik_core::lvs {

// Layout instance name -> schematic instance name. A schematic name is given
// to at most one layout name.
using InstanceMapping = std::unordered_map<std::string, std::string>;

// Instance name -> (x, y) in micrometres.
using PositionTable = std::unordered_map<std::string, std::pair<double, double>>;

// One layout array group prepared for matching.
struct ArrayGroup {
  // Position of the member whose index text is exactly "0.0", when it has one.
  std::optional<std::pair<double, double>> origin;
  std::vector<std::string> indices;  // index texts, member order
  std::vector<std::string> members;  // instance names, same order
};

// "base<i.j>" -> (base, "i.j") when i and j are non-empty unsigned decimal
// integers (an optional leading '+', at most 2^64 - 1); nothing otherwise.
// The index text stays as written.
std::optional<std::pair<std::string, std::string>> parse_array_base(std::string_view name);

// A position by instance name; nothing when it is not known.
using OriginOf = std::function<std::optional<std::pair<double, double>>(std::string_view)>;

// Pairs layout instances with schematic instances of the same component that
// the other side does not name: first the nearest free layout instance within
// 1.0 um of each schematic placement (greedy in schematic order, ties to the
// earliest layout instance), then array groups with identical index sets.
// Never fails; may be empty. Near-linear in the instances.
// The layout's origins are the extraction's (`instance_origins`).
// `nested_placement`, when given, places the schematic instances inside
// sub-circuits that `placements` lacks ("sub~child", in the top's frame), so
// that the position rule pairs them as it pairs the top's own.
InstanceMapping build_instance_mapping(const tessik_netlist::ExtractedNetlist& schematic,
                                       const netlist::types::ExtractionResult& extraction,
                                       const PositionTable& placements,
                                       const OriginOf& nested_placement = {});

// Rewrites every instance name of the extraction (instance table, nets, port
// and instance positions, open ports, top-level ports) through the mapping;
// names that are not keys stay. Colliding keys take the later value.
void remap_extraction(netlist::types::ExtractionResult& extraction, const InstanceMapping& mapping);

}  // namespace tessik_core::lvs
