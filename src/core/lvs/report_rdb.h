// An LVS result as a located report database: the fixed tree of error
// categories under "LVS", one item per error with its message, and shapes
// (micrometres) where the port positions and schematic placements tell
// where the error is. `LvsResult::to_rdb_with_positions` builds the whole
// database; the item of one open error is also available on its own.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/extract/types.h"
#include "core/lvs/result.h"
#include "rdb/report_database.h"

namespace tessik_core::lvs {

// The "LVS.open" item filed under `cell`: the message, then for each port
// the table holds a box 1 high and as wide as the port (1 when it has no
// width) centred on it.
tessik_rdb::Item open_error_item(const std::string& message, const std::string& cell,
                                 const std::vector<InstancePort>& ports,
                                 const netlist::types::PortPositions* port_positions);

}  // namespace tessik_core::lvs
