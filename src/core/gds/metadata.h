// Port, pin and cross-section metadata that the layout generator stores as
// text in the properties of "$$$CONTEXT_INFO$$$" references. Parsing is
// tolerant: text that does not match is skipped or takes a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessik_core::gds::metadata {

struct RawPort {
  std::string name;
  int64_t x = 0;  // database units
  int64_t y = 0;
  int32_t rotation = 0;          // degrees
  std::optional<int64_t> width;  // database units, from the port's cross-section
  std::optional<std::string> port_type;
  std::optional<std::string> cross_section;

  bool operator==(const RawPort&) const = default;
};

struct RawPin {
  std::string name;
  std::vector<uint64_t> ports;  // indices into the same cell's port list ("#l3" or "'3'")
  std::optional<std::string> pin_type;

  bool operator==(const RawPin&) const = default;
};

// Cross-section name -> width (database units).
using CrossSectionWidths = std::unordered_map<std::string, int64_t>;

// What the layout as a whole tells the port parser: cross-sections listed
// once for the whole layout (in the context structure's boundary
// properties), and the database unit, which turns the micrometre positions
// of all-angle ports into database units.
struct LayoutContext {
  CrossSectionWidths widths;
  double dbu_um = 0.001;  // micrometres per database unit
};

// The cross-section entries of a property text ("'width'=>#l500" or
// "'width'=>#500"), a later entry of one name replacing an earlier one.
CrossSectionWidths parse_cross_sections(std::string_view text);

// Ports of one cell from its property text (values each followed by NUL).
// Ports come in text order; in the current notation, whose entries carry an
// 'info' item and may come in any order, in the order of their header
// indices (port 0 first). A port's transformation is "trans:r<deg> x,y" in
// database units or "dcplxtrans:r<deg> *<mag> x,y" in micrometres (the
// magnification does not scale the port). Its width comes from the cell's
// own cross-section entries, else from the layout's. Never fails.
std::vector<RawPort> parse_ports_from_properties(std::string_view text,
                                                 const LayoutContext& layout = {});

// Pins of one cell from the same text, in text order. Never fails.
std::vector<RawPin> parse_pins_from_properties(std::string_view text);

}  // namespace tessik_core::gds::metadata

namespace tessik_core::gds {

using metadata::RawPin;
using metadata::RawPort;

// Component name of a generated cell name: cut at the first "_parlet", then
// before the first "_" followed by an ASCII capital ("straight_L10" -> "straight").
std::string simplify_cell_name(std::string_view name);

}  // namespace tessik_core::gds
