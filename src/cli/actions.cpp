// The subcommand actions: arguments to options, one operation, the text
// delivered. Every decision about the result lives in the operation.
#include "cli/cli.h"

namespace tessik_cli {

namespace {

ActionError deliver(OperationResult<std::string> text, const std::optional<std::string>& output,
                    const char* label, Io io) {
  if (!text) return text.error().message;
  return write_output(output, *text, label, io);
}

}  // namespace

ActionError run_extract(const ExtractArgs& args, Io io) {
  return deliver(extract({args.gds, args.format, args.tolerance}), args.output, "netlist", io);
}

ActionError run_convert(const ConvertArgs& args, Io io) {
  return deliver(convert({NetlistInput::file(args.input), args.format}), args.output,
                 "converted netlist", io);
}

ActionError run_extract_ports(const ExtractPortsArgs& args, Io io) {
  return deliver(extract_ports({args.gds, args.format}), args.output, "component ports", io);
}

ActionError run_simplify(const SimplifyArgs& args, Io io) {
  SimplifyOptions options;
  options.input = NetlistInput::file(args.input);
  options.remove_twoports = twoports_filter_from_text(args.remove_twoports);
  options.output_format = args.output_format;
  options.format = args.format;
  options.flatten = args.flatten;
  return deliver(simplify(options), args.output, "simplified netlist", io);
}

ActionError run_lvs(const LvsArgs& args, Io io, int& status) {
  std::vector<std::string> warnings;
  // Warnings are printed whatever the outcome, before the report or error.
  auto print_warnings = [&] {
    for (const std::string& warning : warnings) io.err << "Warning: " << warning << "\n";
    warnings.clear();
  };
  auto equivalent_ports = equivalent_ports_from_texts(args.equivalent_ports, warnings);
  if (!equivalent_ports) return equivalent_ports.error().message;
  LvsOptions options;
  options.layout = args.layout;
  options.equivalent_ports = std::move(equivalent_ports).value();
  options.short_layers = short_layers_from_texts(args.short_layers, warnings);
  options.connected_layers = connected_layers_from_texts(args.connected_layers, warnings);
  print_warnings();
  std::vector<tessik_core::lvs::runner::SchematicEntry> schematics;
  schematics.reserve(args.schematics.size());
  for (const std::string& s : args.schematics)
    schematics.push_back(tessik_core::lvs::runner::parse_named_path(s));
  options.schematic = std::move(schematics);
  options.format = args.format;
  options.tolerance_nm = args.tolerance;
  // Pins cannot be forced on from here: without the flag the file decides.
  if (args.no_use_pins) options.use_pins = false;
  options.top_cell = args.top_cell;
  // Like pins, these are only turned on from here; otherwise the file decides.
  if (args.allow_schematic_opens) options.allow_schematic_opens = true;
  if (args.check_widths) options.check_widths = true;
  if (args.explain) options.explain = true;

  auto run = lvs(options, warnings);
  print_warnings();
  if (!run) return run.error().message;
  // The report is written before the verdict, also when the check fails.
  if (ActionError error = write_output(args.output, run->report, "LVS report", io)) return error;
  io.err << verdict_line(run->verdict) << "\n";
  status = run->verdict.ok ? 0 : 1;
  return std::nullopt;
}

}  // namespace tessik_cli
