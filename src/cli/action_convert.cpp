// `tessik convert`: a Parlet netlist file, flat or recursive, in
// the tessik-netlist format; a recursive file is flattened from its first
// component.
#include "cli/cli.h"
#include "core/lvs/runner/schematic.h"
#include "netlist/flatten.h"

namespace tessik_cli {

ActionError run_convert(const ConvertArgs& args, Io io) {
  namespace runner = tessik_core::lvs::runner;
  auto schematic = runner::load_schematics({runner::SchematicEntry{std::nullopt, args.input}});
  if (!schematic) return schematic.error().message();
  tessik_netlist::ExtractedNetlist netlist =
      tessik_netlist::flatten_from_first(std::move(schematic).value());
  auto text = args.format == OutputFormat::json ? netlist.to_json() : netlist.to_yaml();
  if (!text) return text.error().text;
  return write_output(args.output, *text, "converted netlist", io);
}

}  // namespace tessik_cli
