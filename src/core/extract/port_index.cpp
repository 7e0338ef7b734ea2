// The port index: grid keys, their radix sort, block lookups; and the radix
// sort that puts matched pairs in port order.
#include <algorithm>
#include <utility>

#include "core/extract/port_grid.h"

namespace tessik_core::netlist::extractor {

namespace {

// Distance b - a of two int64 values with b >= a, exact over the whole range.
uint64_t span(int64_t a, int64_t b) { return static_cast<uint64_t>(b) - static_cast<uint64_t>(a); }

int bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// The distinct values of `v` with their ranks, ascending: a value one above
// the previous one takes the next rank, any other leaves one rank unused, so
// that ranks are adjacent exactly when the values are.
std::vector<std::pair<int64_t, uint64_t>> rank_values(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  std::vector<std::pair<int64_t, uint64_t>> ranks;
  ranks.reserve(v.size());
  uint64_t r = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) r += span(v[i - 1], v[i]) == 1 ? 1 : 2;
    ranks.emplace_back(v[i], r);
  }
  return ranks;
}

std::optional<uint64_t> rank_of(const std::vector<std::pair<int64_t, uint64_t>>& ranks,
                                int64_t value) {
  auto it = std::lower_bound(ranks.begin(), ranks.end(), value,
                             [](const auto& e, int64_t v) { return e.first < v; });
  if (it == ranks.end() || it->first != value) return std::nullopt;
  return it->second;
}

// Sorts by (key, index). A stable LSD radix sort on the column bits (a digit
// that is the same for every entry costs one counting pass and no move)
// leaves each column's entries in index order; the rows within a column,
// usually a handful of entries, are then put in order by a small sort.
void sort_entries(std::vector<PortGrid::Entry>& entries, int row_bits, int column_bits) {
  auto less = [](const PortGrid::Entry& x, const PortGrid::Entry& y) {
    return x.key != y.key ? x.key < y.key : x.index < y.index;
  };
  const size_t n = entries.size();
  if (n < 4096) {
    std::sort(entries.begin(), entries.end(), less);
    return;
  }
  if (column_bits > 0) {
    const int passes = (column_bits + 15) / 16;
    const int digit = (column_bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digit) - 1;
    std::vector<PortGrid::Entry> other(n);
    std::vector<uint32_t> offsets(size_t{1} << digit);
    for (int shift = row_bits; shift < row_bits + column_bits; shift += digit) {
      std::fill(offsets.begin(), offsets.end(), 0);
      for (const auto& e : entries) ++offsets[(e.key >> shift) & mask];
      if (offsets[(entries[0].key >> shift) & mask] == n) continue;
      uint32_t sum = 0;
      for (auto& o : offsets) sum += std::exchange(o, sum);
      for (const auto& e : entries) other[offsets[(e.key >> shift) & mask]++] = e;
      entries.swap(other);
    }
  }
  auto column = [row_bits](const PortGrid::Entry& e) { return e.key >> row_bits; };
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    bool ordered = true;
    while (end < n && column(entries[end]) == column(entries[begin])) {
      if (entries[end].key < entries[end - 1].key) ordered = false;
      ++end;
    }
    if (!ordered) {
      if (end - begin <= 16) {  // insertion sort on the key keeps index order
        for (size_t k = begin + 1; k < end; ++k) {
          const PortGrid::Entry e = entries[k];
          size_t m = k;
          for (; m > begin && entries[m - 1].key > e.key; --m) entries[m] = entries[m - 1];
          entries[m] = e;
        }
      } else {
        std::sort(entries.begin() + begin, entries.begin() + end, less);
      }
    }
    begin = end;
  }
}

}  // namespace

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

std::optional<uint64_t> PortGrid::column_of(int64_t bx) const {
  if (ranked) return rank_of(x_ranks, bx);
  if (bx < min_x || span(min_x, bx) > last_column) return std::nullopt;
  return span(min_x, bx);
}

std::optional<uint64_t> PortGrid::row_of(int64_t by) const {
  if (ranked) return rank_of(y_ranks, by);
  if (by < min_y || span(min_y, by) > last_row) return std::nullopt;
  return span(min_y, by);
}

const PortGrid& grid_of(const PortIndex& index) {
  static const PortGrid kEmpty;
  return index.grid_ ? *index.grid_ : kEmpty;
}

PortIndex PortIndex::from_positions(const std::vector<std::pair<int64_t, int64_t>>& positions,
                                    int64_t cell) {
  return from_positions(positions.size(), [&positions](size_t i) { return positions[i]; }, cell);
}

PortIndex PortIndex::from_positions(size_t n,
                                    const std::function<std::pair<int64_t, int64_t>(size_t)>& at,
                                    int64_t cell) {
  auto g = std::make_shared<PortGrid>();
  g->cell_size = cell >= 2 ? cell : 1;
  const int64_t size = g->cell_size;
  auto grid = [size](int64_t v) { return size == 1 ? v : floor_div(v, size); };
  PortIndex index;
  if (n == 0) {
    index.grid_ = std::move(g);
    return index;
  }

  const auto first = at(0);
  int64_t min_x = grid(first.first), max_x = min_x;
  int64_t min_y = grid(first.second), max_y = min_y;
  for (size_t i = 0; i < n; ++i) {
    const auto [kx, ky] = at(i);
    const int64_t bx = grid(kx), by = grid(ky);
    min_x = std::min(min_x, bx);
    max_x = std::max(max_x, bx);
    min_y = std::min(min_y, by);
    max_y = std::max(max_y, by);
  }
  g->min_x = min_x;
  g->min_y = min_y;
  g->last_column = span(min_x, max_x);
  g->last_row = span(min_y, max_y);
  if (bit_length(g->last_column) + bit_length(g->last_row) > 63) {
    std::vector<int64_t> xs, ys;
    xs.reserve(n);
    ys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const auto [kx, ky] = at(i);
      xs.push_back(grid(kx));
      ys.push_back(grid(ky));
    }
    g->ranked = true;
    g->x_ranks = rank_values(std::move(xs));
    g->y_ranks = rank_values(std::move(ys));
    g->last_column = g->x_ranks.back().second;
    g->last_row = g->y_ranks.back().second;
    // Ranks stay below twice the number of ports: with fewer than 2^31
    // ports (extraction refuses more) a key has at most 64 bits.
  }
  g->row_bits = bit_length(g->last_row);
  const int column_bits = bit_length(g->last_column);

  g->entries.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const auto [kx, ky] = at(i);
    const uint64_t column = *g->column_of(grid(kx));
    const uint64_t row = *g->row_of(grid(ky));
    g->entries[i] = {g->key_of(column, row), static_cast<uint32_t>(i)};
  }
  sort_entries(g->entries, g->row_bits, column_bits);
  index.grid_ = std::move(g);
  return index;
}

PortIndex PortIndex::build(const std::vector<PlacedPort>& ports, int64_t cell) {
  std::vector<std::pair<int64_t, int64_t>> pos;
  pos.reserve(ports.size());
  for (const auto& [inst, p] : ports) {
    pos.emplace_back(gds::round_to_i64(p.x * 1000.0), gds::round_to_i64(p.y * 1000.0));
  }
  return from_positions(pos, cell);
}

int64_t PortIndex::cell_size() const { return grid_of(*this).cell_size; }

void PortIndex::candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const {
  const PortGrid& g = grid_of(*this);
  const auto& entries = g.entries;
  if (entries.empty()) return;
  const int64_t bx = floor_div(kx, g.cell_size);
  const int64_t by = floor_div(ky, g.cell_size);
  for (int64_t dx = -1; dx <= 1; ++dx) {
    int64_t nx;
    if (__builtin_add_overflow(bx, dx, &nx)) continue;
    const auto column = g.column_of(nx);
    if (!column) continue;
    for (int64_t dy = -1; dy <= 1; ++dy) {
      int64_t ny;
      if (__builtin_add_overflow(by, dy, &ny)) continue;
      const auto row = g.row_of(ny);
      if (!row) continue;
      const uint64_t key = g.key_of(*column, *row);
      auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                 [](const PortGrid::Entry& e, uint64_t k) { return e.key < k; });
      for (; it != entries.end() && it->key == key; ++it) out.push_back(it->index);
    }
  }
}

// A stable LSD radix sort on the port number, 11 bits a pass.
void sort_by_first(std::vector<std::pair<uint32_t, uint32_t>>& pairs, size_t ports) {
  if (pairs.size() < 4096) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return;
  }
  constexpr int kDigit = 11;
  constexpr uint32_t kMask = (1u << kDigit) - 1;
  std::vector<std::pair<uint32_t, uint32_t>> other(pairs.size());
  std::vector<uint32_t> offsets(size_t{1} << kDigit);
  const int bits = bit_length(ports);
  for (int shift = 0; shift < bits; shift += kDigit) {
    std::fill(offsets.begin(), offsets.end(), 0);
    for (const auto& p : pairs) ++offsets[(p.first >> shift) & kMask];
    uint32_t sum = 0;
    for (auto& o : offsets) sum += std::exchange(o, sum);
    for (const auto& p : pairs) other[offsets[(p.first >> shift) & kMask]++] = p;
    pairs.swap(other);
  }
}

}  // namespace tessik_core::netlist::extractor
