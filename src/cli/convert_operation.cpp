// `convert`: a Parlet netlist, flat or recursive, in the tessik-netlist
// format; a recursive one is flattened from its top component.
#include "cli/operation_support.h"
#include "netlist/flatten.h"

namespace tessik_cli {

OperationResult<std::string> convert(const ConvertOptions& options) {
  auto schematic = support::read_schematic(options.input);
  if (!schematic) return schematic.take_error();
  return support::write_netlist(tessik_netlist::flatten_from_top(std::move(schematic).value()),
                                options.format);
}

}  // namespace tessik_cli
