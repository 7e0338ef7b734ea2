// TEMPORARY, for this branch only: do-nothing stand-ins for the refinement
// passes, which are built on another branch, so that the driver links here.
// Delete this file when the passes are merged.
#include "core/lvs/result.h"

namespace tessik_core::lvs {

void LvsResult::filter_equivalent_ports(const EquivalentGroups&, const ExtractedNetlist&,
                                        const netlist::types::ExtractionResult&) {}
void LvsResult::filter_schematic_shorts(const ExtractedNetlist&, const EquivalentGroups&) {}
void LvsResult::merge_equivalent_port_net_errors(const ExtractedNetlist&,
                                                 const netlist::types::ExtractionResult&,
                                                 const EquivalentGroups&) {}
void LvsResult::merge_into_nets() {}

}  // namespace tessik_core::lvs
