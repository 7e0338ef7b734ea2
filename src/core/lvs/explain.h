// Why an LVS check fails where it does: the facts of two layout ports
// against the rules of the port matching, the layout ports near each open
// port, the pair of each connection missing in the layout, and the width
// mismatches the extraction found at its connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/extract/types.h"
#include "core/lvs/result.h"

namespace tessik_core::lvs {

// Layout ports at most this far (nanometres, straight line) from an open
// port are its near ports; at most kMaxNearPorts of them are kept.
constexpr int64_t kNearRadiusNm = 10'000;
constexpr size_t kMaxNearPorts = 3;

// The facts of `port` (at `b`) seen from `from` (at `a`) and the matching
// rules at `tolerance_nm` that they fail.
PortPairFacts port_pair_facts(const InstancePort& from, const netlist::types::Port& a,
                              const InstancePort& port, const netlist::types::Port& b,
                              int64_t tolerance_nm);

// The extraction's width mismatches, named as its nets are (after remap),
// in net order.
std::vector<WidthError> width_errors_of(const netlist::types::ExtractionResult& extraction);

// Sets `near` of every open error and `explanation` of every two-port net
// error missing in the layout whose ports both have positions. The near
// ports are searched among the ports of the open errors and of the
// connections missing in the layout (a grid over those alone, their
// positions found in one pass without indexing every placed port); a port
// of the error itself is never its near port. Verdicts are untouched.
void explain_result(LvsResult& result, const netlist::types::ExtractionResult& extraction,
                    int64_t tolerance_nm);

}  // namespace tessik_core::lvs
