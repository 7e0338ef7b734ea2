// The pieces every operation shares: error messages, format names, reading
// a netlist input and writing a record.
#include "cli/operations.h"

#include "cli/operation_support.h"

namespace tessik_cli {

OperationError failure(const tessik_core::TessikError& error) { return {error.message()}; }

std::optional<OutputFormat> output_format_named(std::string_view name) {
  if (name == "yaml") return OutputFormat::yaml;
  if (name == "json") return OutputFormat::json;
  return std::nullopt;
}

std::optional<LvsOutputFormat> lvs_output_format_named(std::string_view name) {
  if (name == "lyrdb") return LvsOutputFormat::lyrdb;
  if (name == "yaml") return LvsOutputFormat::yaml;
  if (name == "json") return LvsOutputFormat::json;
  if (name == "html") return LvsOutputFormat::html;
  return std::nullopt;
}

std::optional<NetlistSchemaFormat> schema_format_named(std::string_view name) {
  if (name == "keep") return NetlistSchemaFormat::keep;
  if (name == "tessik") return NetlistSchemaFormat::tessik;
  if (name == "parlet" || name == "pl") return NetlistSchemaFormat::parlet;
  return std::nullopt;
}

namespace support {

// Only the lambda for the chosen format runs; an absent format fails with the format message
// before either writer is called.
OperationResult<std::string> write_netlist(const tessik_netlist::ExtractedNetlist& netlist,
                                           std::optional<OutputFormat> format) {
  return write_as(format, [&] { return netlist.to_yaml(); }, [&] { return netlist.to_json(); });
}

OperationResult<pl_netlist::RecursiveNetlist> flat_or_recursive_json(std::string_view text,
                                                                     const char* failed) {
  // A flat netlist is wrapped as the single component "top", so both roads give callers the same
  // recursive shape.
  if (pl_netlist::json_is_flat_netlist(text)) {
    auto netlist = pl_netlist::netlist_from_json(text);
    // The prefix is joined directly to the reader's text, e.g. "Failed to parse netlist JSON: "
    // followed by its message, so `failed` should end in ": ".
    if (!netlist) return OperationError{failed + netlist.error().text};
    pl_netlist::RecursiveNetlist schematic;
    schematic.insert_or_assign("top", std::move(netlist).value());
    return schematic;
  }
  auto schematic = pl_netlist::schematic_from_json(text);
  if (!schematic) return OperationError{failed + schematic.error().text};
  return std::move(schematic).value();
}

OperationResult<pl_netlist::RecursiveNetlist> read_schematic(const NetlistInput& input) {
  namespace runner = tessik_core::lvs::runner;
  // A file goes through the runner's loader as one entry with no name; its error keeps its kind
  // through `failure`, unlike the JSON road's prefixed message.
  if (input.kind == NetlistInput::Kind::file) {
    auto schematic = runner::load_schematics({runner::SchematicEntry{std::nullopt, input.value}});
    if (!schematic) return failure(schematic.error());
    return std::move(schematic).value();
  }
  return flat_or_recursive_json(input.value, "Failed to parse netlist JSON: ");
}

}  // namespace support

// This is the same reading as `read_schematic` gives JSON text; only the failure prefix differs,
// naming a dict rather than netlist JSON.
OperationResult<pl_netlist::RecursiveNetlist> schematic_from_json_value(std::string_view text) {
  return support::flat_or_recursive_json(text, "Failed to parse schematic dict: ");
}

}  // namespace tessik_cli
