/*
 * Passes the netlist and filter straight to tessik_netlist::remove_twoports and returns its
 * result.
 */
#include "core/netlist/simplify.h"

namespace tessik_core::netlist {

tessik_netlist::ExtractedNetlist simplify_netlist(
    const tessik_netlist::ExtractedNetlist& netlist,
    const tessik_netlist::RemoveTwoportsFilter& filter) {
  return tessik_netlist::remove_twoports(netlist, filter);
}

}  // namespace tessik_core::netlist
