// Flattening of a recursive schematic into one tessik-netlist.
#pragma once

#include <string_view>

#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_netlist {

// The flat netlist of component `top`: every instance whose component is in
// the schematic is replaced by that component's flattened contents under
// "~"-joined names, and nets reaching it through its exposed ports are
// re-pointed at the ports inside. An absent top gives an empty netlist.
//
// Cost: linear in the size of the result plus the schematic (each
// component's ports and nets are resolved once, as links to the resolution
// inside its sub-components; names are built only when emitted, under one
// shared path prefix). No recursion: deep hierarchies do not grow the call
// stack. Cycles are the callers' to reject (the schematic
// readers and load_schematics run pl_netlist::check_hierarchy); should one
// reach this function anyway, an instance that would close a cycle is
// treated as a leaf, so it always terminates.
ExtractedNetlist flatten_recursive(const pl_netlist::RecursiveNetlist& schematic,
                                   std::string_view top);

// A whole schematic as the convert and simplify operations see it: with two
// or more components flattened from the top (pl_netlist::default_top), with one component that
// netlist converted, with none an empty netlist.
ExtractedNetlist flatten_from_top(pl_netlist::RecursiveNetlist&& schematic);

}  // namespace tessik_netlist
