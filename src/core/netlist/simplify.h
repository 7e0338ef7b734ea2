// The core's name for two-port removal.
#pragma once

#include "netlist/extracted_netlist.h"
#include "netlist/simplify.h"

namespace tessik_core::netlist {

// Same as tessik_netlist::remove_twoports.
tessik_netlist::ExtractedNetlist simplify_netlist(
    const tessik_netlist::ExtractedNetlist& netlist,
    const tessik_netlist::RemoveTwoportsFilter& filter);

}  // namespace tessik_core::netlist
