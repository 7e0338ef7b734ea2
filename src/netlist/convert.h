// Conversion between the Parlet netlist and the tessik-netlist, array
// expansion, and restoring settings on flattened instances.
#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_netlist {

using InstanceMap = pl_netlist::StringMap<pl_netlist::Instance>;

// "name<column.row>", the name of one element of an array instance.
std::string array_element_name(std::string_view name, uint64_t column, uint64_t row);

// True when the instance stands for several elements (an array with
// columns x rows >= 2); otherwise it keeps its own name.
bool is_multi_element(const pl_netlist::Instance& instance);

// Instance name -> component name, arrays expanded into their elements
// (columns outer, rows inner). A name produced twice keeps its first position
// and the later component.
InstanceTable expand_instances(const InstanceMap& instances);

// Connections, then nets, then route links (in order) as nets; ports as they
// are; arrays expanded. Settings, placements, routes' strategies and settings
// and extra keys are dropped.
ExtractedNetlist extracted_from_netlist(const pl_netlist::Netlist& netlist);
ExtractedNetlist extracted_from_netlist(pl_netlist::Netlist&& netlist);

// A bare Netlist: instances with their component only, the nets, the ports.
pl_netlist::Netlist netlist_from_extracted(ExtractedNetlist&& netlist);

// For each instance named by a "~"-joined path from `top`, copies the
// settings and virtual flag of the schematic instance at the end of that
// path. Instances whose path does not resolve are left as they are. Linear
// in the total length of the names.
void patch_settings(InstanceMap& instances, const pl_netlist::RecursiveNetlist& schematic,
                    std::string_view top);

}  // namespace tessik_netlist
