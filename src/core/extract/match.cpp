// The match sweep: every placed port against the ports of the 3x3 block of
// grid cells around it, walking the index in key order, on one or two
// threads.
#include "core/extract/match.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/prefetch.h"
#include "core/extract/port_grid.h"

namespace tessik_core::netlist::extractor {

namespace {

bool facing(double r1, double r2) {
  return std::fabs(std::fmod(std::fabs(r1 - r2), 360.0) - 180.0) < 1.0;
}

bool types_agree(const PortRec& a, const PortRec& b) {
  const auto& ta = a.raw->port_type;
  const auto& tb = b.raw->port_type;
  return !ta || !tb || *ta == *tb;
}

// A placed port's position as the sweep reads it, in index order; the rest
// of its record is read only for the few candidates in the window.
struct Sorted {
  double x;
  double y;
};

// Sweeps the index entries [begin, end): for each of the three block columns
// a pointer only moves forward, because the block's start grows with the
// entry's cell. Appends the accepted pairs (i, j), j > i, of each entry's
// port i in candidate order.
void sweep(const PortGrid& grid, const std::vector<Sorted>& sorted,
           const std::vector<PortRec>& recs, size_t begin, size_t end, int64_t tolerance,
           std::vector<std::pair<uint32_t, uint32_t>>& found) {
  const auto& entries = grid.entries;
  const size_t n = entries.size();
  const uint64_t last_column = grid.last_column;
  const uint64_t last_row = grid.last_row;
  size_t lo[3] = {0, 0, 0};
  // Most ports meet one other: about a pair for every two.
  found.reserve(found.size() + (end - begin) / 2 + 1);
  constexpr size_t kAhead = 8;
  for (size_t p = begin; p < end; ++p) {
    if (p + kAhead < end) prefetch(&recs[entries[p + kAhead].index]);
    const uint64_t key = entries[p].key;
    const uint64_t column = grid.column_of_key(key);
    const uint64_t row = grid.row_of_key(key);
    const uint64_t row_lo = row > 0 ? row - 1 : 0;
    const uint64_t row_hi = row < last_row ? row + 1 : row;
    const uint32_t i = entries[p].index;
    const Sorted& a = sorted[p];
    for (int d = 0; d < 3; ++d) {
      if ((d == 0 && column == 0) || (d == 2 && column == last_column)) continue;
      const uint64_t lo_key = grid.key_of(column + d - 1, row_lo);
      const uint64_t hi_key = grid.key_of(column + d - 1, row_hi);
      size_t& q0 = lo[d];
      while (q0 < n && entries[q0].key < lo_key) ++q0;
      for (size_t q = q0; q < n && entries[q].key <= hi_key; ++q) {
        const uint32_t j = entries[q].index;
        if (j <= i) continue;
        const Sorted& b = sorted[q];
        if (!in_window(a.x, a.y, b.x, b.y, tolerance)) continue;
        const PortRec& ra = recs[i];
        const PortRec& rb = recs[j];
        if (ra.inst == rb.inst) continue;
        if (!facing(ra.rotation, rb.rotation)) continue;
        if (!types_agree(ra, rb)) continue;
        found.emplace_back(i, j);
      }
    }
  }
}

}  // namespace

// Each half of the index is swept on its own thread; a port's pairs are found
// together, in candidate order, so a stable sort on the first port puts the
// two halves' pairs in order.
std::vector<std::pair<uint32_t, uint32_t>> match(const std::vector<PortRec>& recs,
                                                 const PortIndex& index, int64_t tolerance,
                                                 bool parallel) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  if (tolerance < 0) return found;
  const PortGrid& grid = grid_of(index);
  const auto& entries = grid.entries;
  const size_t n = entries.size();
  const size_t half = n / 2;
  std::vector<Sorted> sorted(n);
  // Records are read in index order, which is not theirs: each is asked
  // for a few entries ahead.
  constexpr size_t kAhead = 16;
  auto gather = [&](size_t from, size_t to) {
    for (size_t p = from; p < to; ++p) {
      if (p + kAhead < to) prefetch(&recs[entries[p + kAhead].index]);
      const PortRec& r = recs[entries[p].index];
      sorted[p] = {r.x, r.y};
    }
  };
  run_both(parallel, [&] { gather(half, n); }, [&] { gather(0, half); });
  std::vector<std::pair<uint32_t, uint32_t>> found_upper;
  run_both(
      parallel, [&] { sweep(grid, sorted, recs, half, n, tolerance, found_upper); },
      [&] { sweep(grid, sorted, recs, 0, half, tolerance, found); });
  std::vector<Sorted>().swap(sorted);
  found.reserve(found.size() + found_upper.size());
  found.insert(found.end(), found_upper.begin(), found_upper.end());
  std::vector<std::pair<uint32_t, uint32_t>>().swap(found_upper);
  sort_by_first(found, recs.size());
  return found;
}

std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance,
                                              bool parallel) {
  std::unordered_map<std::string_view, uint32_t> ids;
  // Matching reads a port's name and type from its raw form.
  std::vector<gds::RawPort> raw(ports.size());
  std::vector<PortRec> recs;
  recs.reserve(ports.size());
  for (size_t k = 0; k < ports.size(); ++k) {
    const auto& [inst, p] = ports[k];
    raw[k].name = p.name;
    raw[k].port_type = p.port_type;
    uint32_t id = ids.emplace(inst, static_cast<uint32_t>(ids.size())).first->second;
    recs.push_back({id, &raw[k], p.x, p.y, p.rotation});
  }
  std::vector<pl_netlist::Net> nets;
  for (const auto& [i, j] : match(recs, index, tolerance, parallel)) {
    nets.push_back(
        {{ports[i].first, ports[i].second.name}, {ports[j].first, ports[j].second.name}});
  }
  return nets;
}

std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance) {
  return find_connections(ports, index, tolerance, false);
}

}  // namespace tessik_core::netlist::extractor
