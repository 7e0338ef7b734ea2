/*
 * Runs extract: the GDS file's netlist is extracted with the given port tolerance, serialized as
 * YAML or JSON, and handed to write_output. An extraction or serialization failure returns its
 * message instead.
 */
#include "cli/cli.h"
#include "core/extract/extractor.h"

namespace tessik_cli {

ActionError run_extract(const ExtractArgs& args, Io io) {
  namespace nl = tessik_core::netlist;
  auto netlist = nl::extractor::extract_netlist_with_tolerance(args.gds, args.tolerance);
  if (!netlist) return netlist.error().message();
  auto text = args.format == OutputFormat::json ? nl::output::to_json(*netlist)
                                                : nl::output::to_yaml(*netlist);
  if (!text) return text.error().message();
  return write_output(args.output, *text, "netlist", io);
}

}  // namespace tessik_cli
