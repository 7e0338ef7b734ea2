// `extract-ports`: the component port table of a layout. Only the metadata
// is loaded; no geometry is needed.
#include "cli/operation_support.h"
#include "core/gds/gds_data.h"
#include "core/port_table.h"

namespace tessik_cli {

OperationResult<std::string> extract_ports(const ExtractPortsOptions& options) {
  auto gds = tessik_core::gds::GdsData::load_metadata(options.gds);
  if (!gds) return failure(gds.error());
  const auto table = gds->component_ports();
  return support::write_as(
      options.format, [&] { return tessik_core::port_table_to_yaml(table); },
      [&] { return tessik_core::port_table_to_json(table); });
}

}  // namespace tessik_cli
