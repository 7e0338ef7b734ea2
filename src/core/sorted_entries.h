// Hash maps reach outputs in key order: the entries of a map, sorted by key.
#pragma once

#include <algorithm>
#include <vector>

namespace tessik_core {

// Pointers to the entries of `map` in ascending key order; n log n, and the
// map must outlive them.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

}  // namespace tessik_core
