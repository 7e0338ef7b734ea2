/*
 * Runs extract-ports: only the GDS metadata is loaded, and its component port table is serialized
 * as YAML or JSON and handed to write_output. A load or serialization failure returns its message.
 */
#include "cli/cli.h"
#include "core/gds/gds_data.h"
#include "core/port_table.h"

namespace tessik_cli {

ActionError run_extract_ports(const ExtractPortsArgs& args, Io io) {
  auto gds = tessik_core::gds::GdsData::load_metadata(args.gds);
  if (!gds) return gds.error().message();
  auto table = gds->component_ports();
  auto text = args.format == OutputFormat::json ? tessik_core::port_table_to_json(table)
                                                : tessik_core::port_table_to_yaml(table);
  if (!text) return text.error().message();
  return write_output(args.output, *text, "component ports", io);
}

}  // namespace tessik_cli
