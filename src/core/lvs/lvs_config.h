// The settings of one LVS run, after the caller's values, the project file
// and the defaults have been merged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/lvs/result.h"
#include "core/shapes.h"

namespace tessik_core::lvs {

using shapes::Layer;
using shapes::LayerPair;

// Equivalent ports: given groups, or groups derived from the layout's shapes.
struct EquivalentPorts {
  struct Explicit {
    EquivalentGroups groups;
    friend bool operator==(const Explicit&, const Explicit&) = default;
  };
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };

  std::variant<Explicit, Auto> value = Explicit{};

  bool is_auto() const { return value.index() == 1; }
  friend bool operator==(const EquivalentPorts&, const EquivalentPorts&) = default;
};

struct LvsConfig {
  int64_t tolerance_nm = 1;                 // port matching tolerance of the extraction
  std::vector<Layer> short_layers;          // layers searched for geometric shorts
  std::vector<LayerPair> connected_layers;  // layer pairs for cross-layer shorts
  EquivalentPorts equivalent_ports;
  bool use_pins = true;                 // also take groups from pin metadata
  std::optional<std::string> top_cell;  // overrides the layout's top cell name
  // Open layout ports that the schematic leaves unconnected too, on
  // instances it has, are not errors.
  bool allow_schematic_opens = false;
  // Keep the layout's cells and shapes in the output's extraction, for a
  // report that draws the layout (the HTML page). Not a setting of the check.
  bool keep_layout = false;
  bool check_widths = false;  // connections of ports whose widths differ are errors
  bool explain = false;       // open ports and missing connections say why

  friend bool operator==(const LvsConfig&, const LvsConfig&) = default;
};

}  // namespace tessik_core::lvs
