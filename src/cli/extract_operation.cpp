// `extract`: the connectivity of a layout's top cell.
#include "cli/operation_support.h"
#include "core/extract/extractor.h"

namespace tessik_cli {

OperationResult<std::string> extract(const ExtractOptions& options) {
  auto netlist = tessik_core::netlist::extractor::extract_netlist_with_tolerance(
      options.gds, options.tolerance_nm);
  if (!netlist) return failure(netlist.error());
  return support::write_netlist(*netlist, options.format);
}

}  // namespace tessik_cli
