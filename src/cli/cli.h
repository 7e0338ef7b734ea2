// The `tessik` command line: grammar, dispatch, output and exit rules.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/operations.h"

namespace tessik_cli {

struct ExtractArgs {
  std::string gds;
  OutputFormat format = OutputFormat::yaml;
  std::optional<std::string> output;
  int64_t tolerance = 1;
};

struct ConvertArgs {
  std::string input;
  OutputFormat format = OutputFormat::yaml;
  std::optional<std::string> output;
};

struct ExtractPortsArgs {
  std::string gds;
  OutputFormat format = OutputFormat::yaml;
  std::optional<std::string> output;
};

struct SimplifyArgs {
  std::string input;
  std::string remove_twoports;
  NetlistSchemaFormat output_format = NetlistSchemaFormat::keep;
  OutputFormat format = OutputFormat::yaml;
  std::optional<std::string> output;
  bool flatten = false;
};

struct LvsArgs {
  std::string layout;
  std::vector<std::string> schematics;
  LvsOutputFormat format = LvsOutputFormat::lyrdb;
  std::optional<std::string> output;
  std::optional<int64_t> tolerance;  // absent unless -t/--tolerance is given
  std::vector<std::string> short_layers;
  std::vector<std::string> connected_layers;
  std::vector<std::string> equivalent_ports;
  bool no_use_pins = false;
  std::optional<std::string> top_cell;
  bool allow_schematic_opens = false;
  bool check_widths = false;  // --check-widths
  bool explain = false;       // --explain
};

// One alternative per subcommand, in help order.
using Commands = std::variant<ExtractArgs, ConvertArgs, ExtractPortsArgs, SimplifyArgs, LvsArgs>;

struct Cli {
  Commands command;
};

// Where an invocation prints.
struct Io {
  std::ostream& out;
  std::ostream& err;
};

// Result of parsing: a Cli to run, or the exit status of an outcome the
// parser already printed (help, version: 0; usage errors: 2).
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_status = 0;
};

// Parses the argument list (program name first).
ParseOutcome parse(const std::vector<std::string>& args, Io io);

// An action's outcome: nothing on success, else the text printed after "Error: ".
using ActionError = std::optional<std::string>;

// Runs the parsed subcommand. On failure prints "Error: {}" and returns 1; the
// lvs action may also return 1 after writing a failing report.
int run_from(const Cli& cli, Io io);

// Delivers a result text: to standard output with a newline, or to the file
// (no newline added) followed by "Wrote {label} to {path}" on standard error.
ActionError write_output(const std::optional<std::string>& path, const std::string& content,
                         const std::string& label, Io io);

struct RunOutcome {
  int exit_status = 0;
  // True when a subcommand's action ran and succeeded (as opposed to help,
  // version, usage errors and failures).
  bool action_succeeded = false;
};

// Parse and run; the caller ends the process with `exit_status` unless the
// action succeeded.
RunOutcome run(const std::vector<std::string>& args, Io io);

// Subcommand actions: each turns its arguments into the operation's options,
// calls the operation and delivers its text.
ActionError run_extract(const ExtractArgs& args, Io io);
ActionError run_convert(const ConvertArgs& args, Io io);
ActionError run_extract_ports(const ExtractPortsArgs& args, Io io);
ActionError run_simplify(const SimplifyArgs& args, Io io);
// Returns the exit status itself (1 for a failing report) through `status`.
ActionError run_lvs(const LvsArgs& args, Io io, int& status);

}  // namespace tessik_cli
