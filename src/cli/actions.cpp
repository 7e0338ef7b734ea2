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
  // The tolerance and the texts of --short-layer, --connected-layers and
  // --equivalent-ports become typed settings (with their warnings) together
  // with the engine; until then the operation refuses every run.
  LvsOptions options;
  options.layout = args.layout;
  std::vector<tessik_core::lvs::runner::SchematicEntry> schematics;
  for (const std::string& s : args.schematics)
    schematics.push_back(tessik_core::lvs::runner::parse_named_path(s));
  options.schematic = std::move(schematics);
  options.format = args.format;
  if (args.no_use_pins) options.use_pins = false;
  options.top_cell = args.top_cell;
  auto run = lvs(options);
  if (!run) return run.error().message;
  for (const std::string& warning : run->warnings) io.err << "Warning: " << warning << "\n";
  // The report is written before the verdict, also when the check fails.
  if (ActionError error = write_output(args.output, run->report, "LVS report", io)) return error;
  io.err << verdict_line(run->verdict) << "\n";
  status = run->verdict.ok ? 0 : 1;
  return std::nullopt;
}

}  // namespace tessik_cli
