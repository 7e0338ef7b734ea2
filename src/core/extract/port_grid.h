// Inside the port index: how grid cells become sortable 64-bit keys, and the
// radix sorts that keep ports and pairs in the order the matching needs.
// Used by the index itself and the match sweep, not outside extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/extract/extractor.h"

namespace tessik_core::netlist::extractor {

// Floor division for b >= 1 (-1 / 5 is -1).
int64_t floor_div(int64_t a, int64_t b);

// Each grid cell gets a 64-bit key that orders cells like (cell x, cell y),
// with the cells of one column consecutive: key = column << row_bits | row.
// Columns and rows count from the smallest occupied ones; when that span does
// not fit 64 bits (only for absurd coordinates) they are instead ranked among
// the occupied values, adjacent values keeping adjacent ranks and gaps a spare
// rank. The ports are kept sorted by (key, index), so each grid cell is one
// contiguous run of ascending indices and the three cells of one column of a
// 3x3 block are one contiguous key range: a block lookup is three range
// searches, and a sweep over all ports touches memory in order.
struct PortGrid {
  struct Entry {
    uint64_t key;
    uint32_t index;
  };

  std::vector<Entry> entries;  // sorted by (key, index)
  int64_t cell_size = 1;
  int64_t min_x = 0;
  int64_t min_y = 0;
  // Key space: columns 0..last_column, rows 0..last_row.
  uint64_t last_column = 0;
  uint64_t last_row = 0;
  // Below 64: packed keys use at most 63 bits, ranked ones two ranks of at
  // most 32 bits each.
  int row_bits = 0;
  // Ranked mode: the occupied grid coordinates and their ranks, ascending.
  bool ranked = false;
  std::vector<std::pair<int64_t, uint64_t>> x_ranks;
  std::vector<std::pair<int64_t, uint64_t>> y_ranks;

  uint64_t key_of(uint64_t column, uint64_t row) const { return (column << row_bits) | row; }
  uint64_t column_of_key(uint64_t key) const { return key >> row_bits; }
  uint64_t row_of_key(uint64_t key) const { return key & ((uint64_t{1} << row_bits) - 1); }

  // Key-space column or row of a grid coordinate; nothing when no port lies
  // in it (only possible for points that are not indexed).
  std::optional<uint64_t> column_of(int64_t bx) const;
  std::optional<uint64_t> row_of(int64_t by) const;
};

// The grid of an index; an empty grid for a default-constructed one.
const PortGrid& grid_of(const PortIndex& index);

// Orders pairs by their first port (numbered below `ports`), keeping the
// order of pairs that share it.
void sort_by_first(std::vector<std::pair<uint32_t, uint32_t>>& pairs, size_t ports);

}  // namespace tessik_core::netlist::extractor
