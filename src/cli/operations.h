// One operation per subcommand: typed options in, the text to deliver out.
// The command line and the Python module both call these and keep no
// decisions of their own: the command line parses its arguments and writes
// the text, the Python module converts its arguments and returns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/lvs/lvs_config.h"
#include "core/lvs/runner/schematic.h"
#include "netlist/simplify.h"
#include "schematic/netlist.h"

namespace tessik_cli {

enum class OutputFormat { yaml, json };
enum class LvsOutputFormat { lyrdb, yaml, json, html };
enum class NetlistSchemaFormat { tessik, parlet, keep };

// A failed operation as its user reads it, whole: the command line prints it
// after "Error: ", the Python module raises it as a ValueError. Library
// errors arrive here with their kind ("Parse error: ..."); see `failure`.
struct OperationError {
  std::string message;
};

template <class T>
using OperationResult = tessik_core::Result<T, OperationError>;

// The full message of a library error, "Kind error: text".
OperationError failure(const tessik_core::TessikError& error);

// The format of that name ("yaml", "json", exactly); nullopt for any other.
std::optional<OutputFormat> output_format_named(std::string_view name);
std::optional<LvsOutputFormat> lvs_output_format_named(std::string_view name);
// "keep", "tessik", "parlet" or its alias "pl"; nullopt for any other.
std::optional<NetlistSchemaFormat> schema_format_named(std::string_view name);

// Formats are held optional because a Python caller may name any text: an
// absent format fails with "format must be 'yaml' or 'json'" (for lvs: "...,
// 'lyrdb', or 'html'") after the work is done, so an error in the input is
// reported first.

struct ExtractOptions {
  std::string gds;
  std::optional<OutputFormat> format = OutputFormat::yaml;
  int64_t tolerance_nm = 1;
};

// The top cell's netlist, one level deep, as YAML or pretty JSON.
OperationResult<std::string> extract(const ExtractOptions& options);

struct ExtractPortsOptions {
  std::string gds;
  std::optional<OutputFormat> format = OutputFormat::yaml;
};

// Component name -> its port names, as YAML or pretty JSON.
OperationResult<std::string> extract_ports(const ExtractPortsOptions& options);

// Where a netlist command reads its netlist: a schematic file (YAML or JSON
// text, flat or recursive; a failure is the loading error in full), or JSON
// text from a caller (a failure is "Failed to parse netlist JSON: {}").
struct NetlistInput {
  enum class Kind { file, json_text };
  Kind kind = Kind::file;
  std::string value;  // the path, or the text

  static NetlistInput file(std::string path) { return {Kind::file, std::move(path)}; }
  static NetlistInput json_text(std::string text) { return {Kind::json_text, std::move(text)}; }
};

struct ConvertOptions {
  NetlistInput input;
  std::optional<OutputFormat> format = OutputFormat::yaml;
};

// The netlist in the tessik-netlist format; a recursive one flattened from
// its first component.
OperationResult<std::string> convert(const ConvertOptions& options);

// Which two-port components to remove. The command line gives one text:
// "all" in any ASCII case, else comma-separated names, each trimmed. Python
// gives a list: exactly one item "all" in any ASCII case, else the names as
// they are.
tessik_netlist::RemoveTwoportsFilter twoports_filter_from_text(std::string_view text);
tessik_netlist::RemoveTwoportsFilter twoports_filter_from_names(
    const std::vector<std::string>& names);

struct SimplifyOptions {
  NetlistInput input;
  tessik_netlist::RemoveTwoportsFilter remove_twoports;
  // Absent: a name that is none of the schemas; fails before the input is read.
  std::optional<NetlistSchemaFormat> output_format = NetlistSchemaFormat::keep;
  std::optional<OutputFormat> format = OutputFormat::yaml;
  bool flatten = false;
};

// Two-port routing instances removed, written as a tessik-netlist or in the
// Parlet schema (keep: tessik-netlist when the input reads as one).
OperationResult<std::string> simplify(const SimplifyOptions& options);

// The command line's texts for the LVS settings, as typed values. Each
// rejected text is passed over with a warning appended to `warnings` (the
// text printed after "Warning: "); the run goes on with what remains. A
// setting with no text at all is absent, so the project file decides it.

// "auto" alone (white space around it allowed) gives Auto; otherwise
// "component:port1,port2,..." groups, each trimmed, empty port names kept.
// Fails when "auto" comes with any other value.
OperationResult<std::optional<tessik_core::lvs::EquivalentPorts>> equivalent_ports_from_texts(
    const std::vector<std::string>& texts, std::vector<std::string>& warnings);
// "layer,datatype": two signed 32-bit decimal numbers.
std::optional<std::vector<tessik_core::lvs::Layer>> short_layers_from_texts(
    const std::vector<std::string>& texts, std::vector<std::string>& warnings);
// "l1,d1:l2,d2": two layers.
std::optional<std::vector<tessik_core::lvs::LayerPair>> connected_layers_from_texts(
    const std::vector<std::string>& texts, std::vector<std::string>& warnings);

// A recursive schematic given as JSON text; fails with "Failed to parse
// schematic JSON: {}".
OperationResult<pl_netlist::RecursiveNetlist> schematic_from_json_text(std::string_view text);

// A schematic a caller holds as a JSON value (a Python dict, written as JSON
// text): one component "top" when its first key is a netlist key (a flat
// netlist), else a recursive schematic; fails with "Failed to parse schematic
// dict: {}".
OperationResult<pl_netlist::RecursiveNetlist> schematic_from_json_value(std::string_view text);

// One LVS run. Caller values left absent are taken from the project file,
// then the defaults.
struct LvsOptions {
  std::string layout;
  // Schematic files ("name:path" already split), loaded and merged in order;
  // or a recursive schematic already read.
  std::variant<std::vector<tessik_core::lvs::runner::SchematicEntry>, pl_netlist::RecursiveNetlist>
      schematic;
  std::optional<LvsOutputFormat> format = LvsOutputFormat::lyrdb;
  // Only the verdict is wanted: no report text is made and `format` is not
  // looked at.
  bool verdict_only = false;
  // With `verdict_only`: the messages of the first this many errors of a
  // failed run, as the report database words them.
  size_t error_messages = 0;
  std::optional<int64_t> tolerance_nm;
  std::optional<std::vector<tessik_core::lvs::Layer>> short_layers;
  std::optional<std::vector<tessik_core::lvs::LayerPair>> connected_layers;
  std::optional<tessik_core::lvs::EquivalentPorts> equivalent_ports;
  std::optional<bool> use_pins;
  std::optional<std::string> top_cell;
  std::optional<bool> allow_schematic_opens;
  std::optional<bool> check_widths;
  std::optional<bool> explain;
};

// Error counts of a finished run; `ok` is the result's own pass flag.
struct LvsVerdict {
  bool ok = true;
  size_t instance_errors = 0, net_errors = 0, port_errors = 0, open_errors = 0, short_errors = 0;
  // Only when widths were checked.
  std::optional<size_t> width_errors;
};

struct LvsRun {
  std::string report;  // lyrdb, YAML, JSON or HTML text; empty with `verdict_only`
  LvsVerdict verdict;
  std::vector<std::string> error_messages;  // see LvsOptions::error_messages
};

// "LVS PASSED", or "LVS FAILED: {total} error(s) ({} instance, {} net, {}
// port, {} open, {} short)", with ", {} width" before the ")" when widths
// were checked.
std::string verdict_line(const LvsVerdict& verdict);

// The report name of a layout: its file name without the last extension,
// or "top" when that is empty or not UTF-8.
std::string report_name(const std::string& layout);

// The whole LVS check: the project file merged under the options, the
// schematic loaded, the engine run and the report made. What the user must
// hear about but that does not stop the run (a project file passed over, a
// top cell that names no component, the engine's own notes) is appended to
// `warnings`, also when the run then fails. When a schematic file and the
// layout both fail, the error holds both messages, the schematic's first,
// one per line.
OperationResult<LvsRun> lvs(const LvsOptions& options, std::vector<std::string>& warnings);

}  // namespace tessik_cli
