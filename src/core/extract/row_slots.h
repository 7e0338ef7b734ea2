// The open-addressing index behind the kept position tables: a power-of-two
// vector of slots, each the upper half of a row's hash beside the row number
// plus one (0 is empty), probed linearly at a load of at most one half. A
// probe compares a row's key only when the hash halves agree.
#pragma once

#include <cstddef>
#include <cstdint>  // SIZE_MAX, uint64_t
#include <vector>

namespace tessik_core::netlist::types::row_slots {

inline uint64_t slot_of(size_t hash, size_t row) {
  return (static_cast<uint64_t>(hash >> 32) << 32) | static_cast<uint64_t>(row + 1);
}

// Puts `row` into the first free slot from its hash.
inline void insert(std::vector<uint64_t>& slots, size_t hash, size_t row) {
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = slot_of(hash, row);
}

// The row with this hash for which `is_key(row)` holds, SIZE_MAX when none.
template <class IsKey>
size_t find(const std::vector<uint64_t>& slots, size_t hash, IsKey is_key) {
  if (slots.empty()) return SIZE_MAX;
  const size_t mask = slots.size() - 1;
  const uint64_t tag = static_cast<uint64_t>(hash >> 32);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots[i];
    if (slot == 0) return SIZE_MAX;
    if ((slot >> 32) != tag) continue;
    const size_t row = static_cast<size_t>(slot & 0xffffffffu) - 1;
    if (is_key(row)) return row;
  }
}

}  // namespace tessik_core::netlist::types::row_slots
