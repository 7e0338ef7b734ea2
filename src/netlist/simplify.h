// Two-port removal: instances referenced through exactly two
// ports are removed and the nets on both sides joined.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_netlist {

// Which two-port instances may go: every one (unrestricted), or only those
// whose component is in `components` (an empty set removes nothing).
struct RemoveTwoportsFilter {
  bool unrestricted = true;
  std::unordered_set<std::string> components;

  static RemoveTwoportsFilter all() { return {}; }
  static RemoveTwoportsFilter only(std::unordered_set<std::string> names) {
    return {false, std::move(names)};
  }
  bool allows(const std::string& component) const {
    return unrestricted || components.count(component) > 0;
  }
};

// Instance name -> the distinct port names by which the netlist refers to it
// (both ends of every net, every value of `ports`).
std::unordered_map<std::string, std::unordered_set<std::string>> count_ports_from_nets(
    const ExtractedNetlist& netlist);

// Removes every instance (of the filter's components) whose port usage is
// exactly two names, joining the nets across it: a chain of removed
// instances between two kept ports becomes one net; nets and ports that lead
// only into removed instances (or around a ring of them) are dropped; a pair
// of ends is emitted once. Never fails. Linear in the netlist's size
// (expected, with hashing): every port is followed at most once.
ExtractedNetlist remove_twoports(const ExtractedNetlist& netlist,
                                 const RemoveTwoportsFilter& filter);

// remove_twoports on the converted netlist; the result keeps the surviving
// instances (an array survives if any element does) with their settings,
// their placements and the extra keys; every connection becomes a net.
pl_netlist::Netlist simplify_pl_netlist(const pl_netlist::Netlist& netlist,
                                        const RemoveTwoportsFilter& filter);

// simplify_pl_netlist of every component, in order; no flattening.
pl_netlist::RecursiveNetlist simplify_recursive_netlist(
    const pl_netlist::RecursiveNetlist& schematic, const RemoveTwoportsFilter& filter);

}  // namespace tessik_netlist
