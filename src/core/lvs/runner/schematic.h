// Schematic loading and preparation: schematic files, flat or
// recursive, merged into one recursive schematic; and the flat netlist,
// placements and component names an LVS run compares against.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_core::lvs::runner {

// One schematic argument: an optional component name (overrides the name
// of a flat file; ignored for recursive files) and the file path.
struct SchematicEntry {
  std::optional<std::string> name;
  std::filesystem::path path;
};

// "path" or "name:path". Only the first ':' splits, and not when it is the
// first character or the rest is empty or begins with '/' or '\' (so
// "C:/x.pic.yml" stays whole).
SchematicEntry parse_named_path(std::string_view entry);

// The component name a file name implies: the file name without ".pic.yml"
// or ".pic.yaml"; nullopt for other names and names that are not UTF-8.
std::optional<std::string> pic_yml_stem(const std::filesystem::path& path);

// Whether a file's text is one component's netlist: one of its top-level keys
// (at the start of a line) is "instances", "connections", "routes", "nets",
// "ports" or "placements", whatever comes before it; or its first line that
// is neither blank nor a '#' comment begins with one of them and ':'. Text
// that begins with '{' (JSON) is a map of components.
bool is_flat_netlist(std::string_view content);

// Reads the entries in order into one recursive schematic (a later component
// of the same name replaces the earlier one in its position). IoError when a
// file cannot be read or is not UTF-8 (read_text_file); ParseError with the
// quoted path and the YAML reader's message when it does not fit the model,
// and when the merged component hierarchy has a cycle
// (pl_netlist::check_hierarchy).
Result<pl_netlist::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries);

// Instance name -> (x, y) of the top component's placements.
using PlacementTable = std::unordered_map<std::string, std::pair<double, double>>;

// Where the instances inside sub-circuits sit in the top component's frame,
// found on demand: a design whose nested names agree on both sides never
// asks, so only the sub-circuits' own placements are kept (the top's
// instances of sub-circuits, and every placement inside a sub-circuit).
class NestedPlacements {
 public:
  NestedPlacements() = default;
  NestedPlacements(const pl_netlist::RecursiveNetlist& schematic,
                   pl_netlist::RecursiveNetlist::const_iterator top);

  // The position of a flattened instance name "a~b~c" in the top's frame:
  // each level's placement ("x", "y", "rotation" in degrees, "mirror" about
  // the x axis before the rotation) applied to the next one's. A sub-circuit
  // without a placement sits at its parent's origin; nothing when the
  // instance itself has no placement or a level is not a sub-circuit.
  std::optional<std::pair<double, double>> position(std::string_view flat_name) const;

 private:
  static constexpr uint32_t kLeaf = UINT32_MAX;
  struct Placed {
    double x = 0.0, y = 0.0, rotation = 0.0;
    bool mirror = false;
    bool placed = false;         // the instance has a placement
    uint32_t component = kLeaf;  // a sub-circuit's level
  };
  using Level = std::unordered_map<std::string, Placed, pl_netlist::StringHash, std::equal_to<>>;
  std::vector<Level> levels_;  // levels_[0] is the top
};

struct PreparedSchematic {
  tessik_netlist::ExtractedNetlist netlist;  // the flat schematic netlist
  PlacementTable placements;
  std::unordered_set<std::string> component_names;  // empty for one component
  NestedPlacements nested;                          // instances inside sub-circuits
};

// Every component name when there are two or more components (an LVS run
// opens their instances in the layout), else none: one component is
// compared as it stands.
std::unordered_set<std::string> component_names(const pl_netlist::RecursiveNetlist& schematic);

// Chooses the top component (`top` if it names one, else
// pl_netlist::default_top; a
// single component is converted directly and ignores `top`), flattens from
// it, and collects its placements and, with two or more components, every
// component name. Never fails.
PreparedSchematic process_schematic(const pl_netlist::RecursiveNetlist& schematic,
                                    const std::optional<std::string>& top);

// The same from a schematic handed over, which is freed on the way: what
// flattening does not read (placements, once the top's are taken, and
// instance settings) first, so that the flat netlist grows into their room,
// then the rest.
PreparedSchematic process_schematic(pl_netlist::RecursiveNetlist&& schematic,
                                    const std::optional<std::string>& top);

// "x" and "y" of each placement when they are numbers, else 0.0.
PlacementTable extract_placements(const pl_netlist::StringMap<pl_netlist::Placement>& placements);

}  // namespace tessik_core::lvs::runner
