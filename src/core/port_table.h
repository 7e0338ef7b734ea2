// Text form of the component port table: a mapping from component name to
// its port names, components sorted by name so the output is reproducible.
#pragma once

#include <string>

#include "base/error.h"
#include "core/gds/gds_data.h"

namespace tessik_core {

Result<std::string> port_table_to_yaml(const gds::parser::ComponentPorts& table);
Result<std::string> port_table_to_json(const gds::parser::ComponentPorts& table);

}  // namespace tessik_core
