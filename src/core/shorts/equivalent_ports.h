// Equivalent-port groups read from the drawn geometry: ports of one
// component that sit on one connected piece of its shapes (the four ports of
// a bond pad) are interchangeable.
#pragma once

#include <string>
#include <vector>

#include "core/gds/gds_data.h"
#include "core/shapes.h"

namespace tessik_core::shorts {

// For every cell with two or more ports: its shapes on the short layers and
// connected layer pairs joined where they touch or overlap (same short layer,
// or the two layers of a connected pair), each port placed on the first shape
// whose box, grown by 10 database units, holds it; each piece holding two or
// more ports gives (component name, port names in byte order). Never fails;
// shapes that cannot be processed are skipped and named in `warnings`.
gds::EquivalentPortGroups derive_equivalent_ports(
    const gds::GdsData& layout, const std::vector<shapes::Layer>& short_layers,
    const std::vector<shapes::LayerPair>& connected_layers,
    std::vector<std::string>* warnings = nullptr);

}  // namespace tessik_core::shorts
