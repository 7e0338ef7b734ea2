// What the operations share: writing a record in the chosen format and
// reading a netlist input. Not for the front ends, which see operations.h.
#pragma once

#include <optional>
#include <string>

#include "cli/operations.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_cli::support {

inline constexpr const char* kFormatMessage = "format must be 'yaml' or 'json'";

// The text `yaml()` or `json()` gives for the format; the format message when
// the format is absent, the writer's error in full.
template <class Yaml, class Json>
OperationResult<std::string> write_as(std::optional<OutputFormat> format, Yaml&& yaml,
                                      Json&& json) {
  if (!format) return OperationError{kFormatMessage};
  tessik_core::Result<std::string> text = *format == OutputFormat::json ? json() : yaml();
  if (!text) return failure(text.error());
  return std::move(text).value();
}

OperationResult<std::string> write_netlist(const tessik_netlist::ExtractedNetlist& netlist,
                                           std::optional<OutputFormat> format);

// The input as a recursive schematic: a file through schematic loading, JSON
// text as one component "top" when its first key is a netlist key (a flat
// netlist), else as a recursive schematic.
OperationResult<pl_netlist::RecursiveNetlist> read_schematic(const NetlistInput& input);

// JSON text as one component "top" when its first key is a netlist key (a
// flat netlist), else as a recursive schematic; a failure is `failed`
// followed by the reader's message.
OperationResult<pl_netlist::RecursiveNetlist> flat_or_recursive_json(std::string_view text,
                                                                     const char* failed);

}  // namespace tessik_cli::support
