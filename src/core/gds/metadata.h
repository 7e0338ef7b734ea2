// Port, pin and cross-section metadata that the layout generator stores as
// text in the properties of "$$$CONTEXT_INFO$$$" references. Parsing is
// tolerant: text that does not match is skipped or takes a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  std::vector<uint64_t> ports;  // indices into the same cell's port list
  std::optional<std::string> pin_type;

  bool operator==(const RawPin&) const = default;
};

// Ports of one cell from its property text (values each followed by NUL), in
// text order. Never fails.
std::vector<RawPort> parse_ports_from_properties(std::string_view text);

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
