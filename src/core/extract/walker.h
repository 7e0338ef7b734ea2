// The hierarchy walk: the leaf instances of the extracted cell with their
// composed placements, opening the instances of the chosen components.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/gds/gds_data.h"
#include "core/gds/transform.h"

namespace tessik_core::netlist::extractor {

// Placed ports are numbered with 32 bits, and the index packs two ranks
// below twice their count into one 64-bit key.
constexpr size_t kMaxPlacedPorts = size_t{1} << 31;
// Opening hierarchy multiplies instances: a small file can describe more
// instances than memory or time allow.
constexpr size_t kMaxVisitedInstances = 50'000'000;

// Past these the walk stops with an error. Lower limits serve tests; a port
// limit above kMaxPlacedPorts counts as kMaxPlacedPorts.
struct ExtractLimits {
  size_t max_visited_instances = kMaxVisitedInstances;  // leaves and opened instances
  size_t max_placed_ports = kMaxPlacedPorts;
};

// What the walk knows of a referenced cell, looked up once per cell.
struct CellInfo {
  std::string component;
  const std::vector<gds::RawPort>* ports = nullptr;  // null without port metadata
  bool duplicate_port_names = false;
};

// One leaf instance found by the walk.
struct Leaf {
  std::string_view name;  // into the layout's names or Walk::names (always, with own_names)
  const CellInfo* info;   // into Walk::cells
  gds::PlacementTransform t;
};

// The leaves of the extracted cell, in walk order.
struct Walk {
  std::vector<Leaf> leaves;
  gds::parser::NameStore names;          // "parent~child" names, back to back; never moved
  gds::parser::NameMap<CellInfo> cells;  // nodes never move: leaves point at them
  size_t ports = 0;                      // placed ports of all leaves
  // Set before the walk: every leaf name is copied into `names`, so that the
  // leaves outlive the layout's cells and library.
  bool own_names = false;
};

// Walks the instances of `top` in order: an instance whose component is in
// `open` is replaced by its contents, recursively, named "parent~child" and
// placed through the composed transform; any other is a leaf. A cell that
// places itself through its own hierarchy is an error, as is passing a limit.
Status walk_hierarchy(const gds::GdsData& gds, const gds::GdsCellData& top,
                      const std::unordered_set<std::string>& open, const ExtractLimits& limits,
                      Walk& walk);

}  // namespace tessik_core::netlist::extractor
