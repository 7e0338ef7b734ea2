#include "core/extract/extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/gds/metadata.h"

namespace tessik_core::netlist::extractor {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Opening hierarchy multiplies instances: a small file can describe more
// instances than memory or time allow. Past this many visited instances
// (leaves and opened ones) extraction stops with an error.
constexpr size_t kMaxVisitedInstances = 50'000'000;
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Placed ports are numbered with 32 bits, and the index packs two ranks
// below twice their count into one 64-bit key.
constexpr size_t kMaxPlacedPorts = size_t{1} << 31;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// Floor division for b >= 1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Distance b - a of two int64 values with b >= a, exact over the whole range.
uint64_t span(int64_t a, int64_t b) { return static_cast<uint64_t>(b) - static_cast<uint64_t>(a); }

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

int bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Sorts by (key, index). A stable LSD radix sort on the column bits (a digit
// that is the same for every entry costs one counting pass and no move)
// leaves each column's entries in index order; the rows within a column,
// usually a handful of entries, are then put in order by a small sort.
void sort_entries(std::vector<PortIndex::Entry>& entries, int row_bits, int column_bits) {
  auto less = [](const PortIndex::Entry& x, const PortIndex::Entry& y) {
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
    std::vector<PortIndex::Entry> other(n);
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
  auto column = [row_bits](const PortIndex::Entry& e) { return e.key >> row_bits; };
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
          const PortIndex::Entry e = entries[k];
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

bool within(int64_t d, int64_t tolerance) { return d <= tolerance && d >= -tolerance; }

// Square window on the micrometre floats, measured in whole nanometres.
// `tolerance` must be non-negative.
bool in_window(double x1, double y1, double x2, double y2, int64_t tolerance) {
  return within(to_i64((x1 - x2) * 1000.0), tolerance) &&
         within(to_i64((y1 - y2) * 1000.0), tolerance);
}

// A placed port as the matcher sees it. Names and types point into records
// that outlive the extraction (raw ports of the layout, or caller's ports);
// `inst` numbers instance names, so equal names have equal numbers.
struct PortRec {
  uint32_t inst;
  const std::string* name;
  const std::optional<std::string>* type;
  double x;
  double y;
  double rotation;
};

bool facing(double r1, double r2) {
  return std::fabs(std::fmod(std::fabs(r1 - r2), 360.0) - 180.0) < 1.0;
}

bool types_agree(const PortRec& a, const PortRec& b) {
  return !a.type->has_value() || !b.type->has_value() || **a.type == **b.type;
}

// Runs `a` on a second thread while `b` runs on this one (or both here when
// `parallel` is false or no thread can be had). An exception from either is
// rethrown here once both have finished.
template <typename A, typename B>
void run_both(bool parallel, A&& a, B&& b) {
  std::exception_ptr failed;
  std::thread other;
  if (parallel) {
    try {
      other = std::thread([&] {
        try {
          a();
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      parallel = false;
    }
  }
  if (!parallel) {
    a();
    b();
    return;
  }
  try {
    b();
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (failed) std::rethrow_exception(failed);
}

// Below this many leaves a second thread costs more than it saves.
constexpr size_t kParallelLeaves = 4'000;

// A placed port as the sweep reads it, in index order.
struct Sorted {
  const PortRec* rec;
  double x;
  double y;
};

// Sweeps the index entries [begin, end): for each of the three block columns
// a pointer only moves forward, because the block's start grows with the
// entry's cell. Appends the accepted pairs (i, j), j > i, of each entry's
// port i in candidate order.
void sweep(const PortIndex& index, const std::vector<Sorted>& sorted, size_t begin, size_t end,
           int64_t tolerance, std::vector<std::pair<uint32_t, uint32_t>>& found) {
  const auto& entries = index.entries();
  const size_t n = entries.size();
  const uint64_t last_column = index.last_column();
  const uint64_t last_row = index.last_row();
  size_t lo[3] = {0, 0, 0};
  for (size_t p = begin; p < end; ++p) {
    const uint64_t key = entries[p].key;
    const uint64_t column = index.column_of_key(key);
    const uint64_t row = index.row_of_key(key);
    const uint64_t row_lo = row > 0 ? row - 1 : 0;
    const uint64_t row_hi = row < last_row ? row + 1 : row;
    const uint32_t i = entries[p].index;
    const Sorted& a = sorted[p];
    for (int d = 0; d < 3; ++d) {
      if ((d == 0 && column == 0) || (d == 2 && column == last_column)) continue;
      const uint64_t lo_key = index.key_of(column + d - 1, row_lo);
      const uint64_t hi_key = index.key_of(column + d - 1, row_hi);
      size_t& q0 = lo[d];
      while (q0 < n && entries[q0].key < lo_key) ++q0;
      for (size_t q = q0; q < n && entries[q].key <= hi_key; ++q) {
        const uint32_t j = entries[q].index;
        if (j <= i) continue;
        const Sorted& b = sorted[q];
        if (!in_window(a.x, a.y, b.x, b.y, tolerance)) continue;
        if (a.rec->inst == b.rec->inst) continue;
        if (!facing(a.rec->rotation, b.rec->rotation)) continue;
        if (!types_agree(*a.rec, *b.rec)) continue;
        found.emplace_back(i, j);
      }
    }
  }
}

// Orders pairs by their first port, keeping the order of pairs that share
// it: a stable LSD radix sort on the port number, 11 bits a pass.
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

// Accepted pairs (i, j), ordered by i, then by candidate order. The sweep
// runs in two halves of the index when `parallel`; each port's pairs are
// found together, in candidate order, and a stable sort on i puts the ports
// in order.
std::vector<std::pair<uint32_t, uint32_t>> match(const std::vector<PortRec>& recs,
                                                 const PortIndex& index, int64_t tolerance,
                                                 bool parallel = false) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  if (tolerance < 0) return found;
  const auto& entries = index.entries();
  const size_t n = entries.size();
  const size_t half = n / 2;
  std::vector<Sorted> sorted(n);
  auto gather = [&](size_t from, size_t to) {
    for (size_t p = from; p < to; ++p) {
      const PortRec& r = recs[entries[p].index];
      sorted[p] = {&r, r.x, r.y};
    }
  };
  run_both(parallel, [&] { gather(half, n); }, [&] { gather(0, half); });
  std::vector<std::pair<uint32_t, uint32_t>> found_upper;
  run_both(
      parallel, [&] { sweep(index, sorted, half, n, tolerance, found_upper); },
      [&] { sweep(index, sorted, 0, half, tolerance, found); });
  found.insert(found.end(), found_upper.begin(), found_upper.end());
  sort_by_first(found, recs.size());
  return found;
}

struct CellInfo {
  std::string component;
  const std::vector<gds::RawPort>* ports = nullptr;
  bool duplicate_port_names = false;
};

// One leaf instance found by the walk.
struct Leaf {
  std::string_view name;  // into the layout's names or Walk::names
  const CellInfo* info;
  InstanceTransform t;
};

// The leaves of the extracted cell, in walk order.
struct Walk {
  std::vector<Leaf> leaves;
  std::deque<std::string> names;  // "parent~child" names; a deque never moves them
  size_t ports = 0;               // placed ports of all leaves
};

class Walker {
 public:
  Walker(const gds::GdsData& gds, const std::unordered_set<std::string>& open, Walk& walk)
      : gds_(gds), open_(open), walk_(walk) {}

  Status walk_top(const gds::GdsCellData& top) {
    walk_.leaves.reserve(top.instances.size());
    const bool opening = !open_.empty();
    for (const gds::CellInstance& q : top.instances) {
      if (Status s = count_visit(); !s) return s;
      InstanceTransform t{q.x, q.y, q.rotation, q.mirrored};
      const CellInfo& info = cell_info(q.cell_name);
      if (opening && open_.count(info.component)) {
        if (Status s = extract_cell_recursive(q.cell_name, q.name, t); !s) return s;
      } else {
        if (Status s = add_leaf(q.name, info, t); !s) return s;
      }
    }
    return ok_status();
  }

 private:
  struct Frame {
    const gds::GdsCellData* cell;
    std::string prefix;
    InstanceTransform t;
    size_t next = 0;
  };

  const CellInfo& cell_info(std::string_view cell_name) {
    auto it = cells_.find(cell_name);
    if (it != cells_.end()) return it->second;
    CellInfo info;
    info.component = gds::simplify_cell_name(cell_name);
    info.ports = gds_.get_cell_ports(cell_name);
    if (info.ports) {
      std::unordered_set<std::string_view> names;
      for (const auto& p : *info.ports) {
        if (!names.insert(p.name).second) info.duplicate_port_names = true;
      }
    }
    return cells_.emplace(std::string(cell_name), std::move(info)).first->second;
  }

  // Opens one instance with an explicit stack, so deep hierarchies cannot
  // overflow the call stack; a cell that places itself (directly or through
  // others) is reported instead of looping.
  Status extract_cell_recursive(std::string_view cell_name, std::string_view prefix,
                                const InstanceTransform& t) {
    const gds::GdsCellData* cell = gds_.get_cell(cell_name);
    if (!cell) return ok_status();
    std::vector<Frame> stack;
    std::unordered_set<const gds::GdsCellData*> on_path;
    stack.push_back({cell, std::string(prefix), t});
    on_path.insert(cell);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.cell->instances.size()) {
        on_path.erase(f.cell);
        stack.pop_back();
        continue;
      }
      const gds::CellInstance& p = f.cell->instances[f.next++];
      if (Status s = count_visit(); !s) return s;
      std::string name = f.prefix + "~";
      name += p.name;
      InstanceTransform child = compose(f.t, p);
      const CellInfo& info = cell_info(p.cell_name);
      if (!open_.count(info.component)) {
        walk_.names.push_back(std::move(name));
        if (Status s = add_leaf(walk_.names.back(), info, child); !s) return s;
        continue;
      }
      const gds::GdsCellData* sub = gds_.get_cell(p.cell_name);
      if (!sub) continue;
      if (on_path.count(sub)) {
        return TessikError::gds("cell '" + std::string(p.cell_name) +
                                "' places itself through its own hierarchy (at instance '" + name +
                                "')");
      }
      on_path.insert(sub);
      stack.push_back({sub, std::move(name), child});  // invalidates f
    }
    return ok_status();
  }

  Status count_visit() {
    if (++visited_ > kMaxVisitedInstances) {
      return TessikError::gds("the hierarchy expands to more than " +
                              std::to_string(kMaxVisitedInstances) + " instances");
    }
    return ok_status();
  }

  static InstanceTransform compose(const InstanceTransform& acc, const gds::CellInstance& p) {
    double px = static_cast<double>(p.x);
    double py = static_cast<double>(p.y);
    if (acc.mirrored) py = -py;
    double c = std::cos(acc.rotation * kDegToRad);
    double s = std::sin(acc.rotation * kDegToRad);
    InstanceTransform r;
    r.tx = sat_add(to_i64(c * px - s * py), acc.tx);
    r.ty = sat_add(to_i64(s * px + c * py), acc.ty);
    r.rotation = acc.mirrored ? std::fmod(acc.rotation - p.rotation + 360.0, 360.0)
                              : std::fmod(acc.rotation + p.rotation, 360.0);
    r.mirrored = acc.mirrored != p.mirrored;
    return r;
  }

  Status add_leaf(std::string_view name, const CellInfo& info, const InstanceTransform& t) {
    const size_t ports = info.ports ? info.ports->size() : 0;
    if (ports > kMaxPlacedPorts - walk_.ports) {
      return TessikError::gds("the layout places more than " + std::to_string(kMaxPlacedPorts) +
                              " ports");
    }
    walk_.ports += ports;
    walk_.leaves.push_back({name, &info, t});
    return ok_status();
  }

  const gds::GdsData& gds_;
  const std::unordered_set<std::string>& open_;
  Walk& walk_;
  gds::parser::NameMap<CellInfo> cells_;  // nodes never move: leaves point at them
  size_t visited_ = 0;
};

// Where a raw port lands: micrometres and degrees.
struct Placement {
  double x;
  double y;
  double rotation;
};

// One raw port under a transformation whose cosine and sine are given.
Placement locate(const gds::RawPort& rp, const InstanceTransform& t, double c, double s,
                 double dbu) {
  double px = static_cast<double>(rp.x);
  double py = static_cast<double>(rp.y);
  double r = rp.rotation;
  if (t.mirrored) {
    py = -py;
    r = 360.0 - r;
  }
  return {static_cast<double>(sat_add(to_i64(c * px - s * py), t.tx)) * dbu,
          static_cast<double>(sat_add(to_i64(s * px + c * py), t.ty)) * dbu,
          std::fmod(t.rotation + r, 360.0)};
}

Port as_port(const gds::RawPort& rp, const Placement& at, double dbu) {
  Port p;
  if (rp.width) p.width = static_cast<double>(*rp.width) * dbu;
  p.name = rp.name;
  p.port_type = rp.port_type;
  p.x = at.x;
  p.y = at.y;
  p.rotation = at.rotation;
  return p;
}

// The instance table: each leaf's name and component in walk order, a later
// leaf of an earlier name replacing its component in place. position[k] is
// leaf k's row in the table. True when two leaves share a name.
bool place_instances(const Walk& walk, bool keep, double dbu, ExtractionResult& out,
                     std::vector<uint32_t>& position, bool& duplicate_keys) {
  auto& instances = out.netlist.instances;
  instances.reserve(walk.leaves.size());
  position.reserve(walk.leaves.size());
  for (const Leaf& leaf : walk.leaves) {
    auto [it, inserted] = instances.insert_or_assign(std::string(leaf.name), leaf.info->component);
    position.push_back(static_cast<uint32_t>(it - instances.begin()));
    if (!inserted && leaf.info->ports) duplicate_keys = true;
    if (keep) {
      out.instance_positions[it->first] = {static_cast<double>(leaf.t.tx) * dbu,
                                           static_cast<double>(leaf.t.ty) * dbu};
    }
  }
  return instances.size() < walk.leaves.size();
}

// The placed ports of every leaf, numbered by leaf for now.
void place_ports(const Walk& walk, bool keep, double dbu, ExtractionResult& out,
                 std::vector<PortRec>& recs, bool& duplicate_keys) {
  recs.reserve(walk.ports);
  double angle = 0.0, c = 1.0, s = 0.0;
  for (size_t k = 0; k < walk.leaves.size(); ++k) {
    const Leaf& leaf = walk.leaves[k];
    if (!leaf.info->ports) continue;
    if (leaf.info->duplicate_port_names) duplicate_keys = true;
    if (leaf.t.rotation != angle) {  // most placements share a handful of angles
      angle = leaf.t.rotation;
      c = std::cos(angle * kDegToRad);
      s = std::sin(angle * kDegToRad);
    }
    for (const gds::RawPort& rp : *leaf.info->ports) {
      const Placement at = locate(rp, leaf.t, c, s, dbu);
      recs.push_back({static_cast<uint32_t>(k), &rp.name, &rp.port_type, at.x, at.y, at.rotation});
      if (keep) {
        out.port_positions[pl_netlist::InstancePort{std::string(leaf.name), rp.name}] =
            as_port(rp, at, dbu);
      }
    }
  }
}

std::vector<std::pair<int64_t, int64_t>> nm_positions(const std::vector<PortRec>& recs) {
  std::vector<std::pair<int64_t, int64_t>> pos;
  pos.reserve(recs.size());
  for (const auto& r : recs) pos.emplace_back(to_i64(r.x * 1000.0), to_i64(r.y * 1000.0));
  return pos;
}

// Answers "is this placed port's (instance, port) pair among these ports?".
// By placed-port marks when no two placed ports share a pair, else by names.
class UsedPorts {
 public:
  UsedPorts(const std::vector<PortRec>& recs, bool by_name) : recs_(recs), by_name_(by_name) {
    if (!by_name_) marks_.assign(recs.size(), 0);
  }
  void add(uint32_t i) {
    if (by_name_) {
      keys_.emplace(recs_[i].inst, *recs_[i].name);
    } else {
      marks_[i] = 1;
    }
  }
  bool contains(uint32_t i) const {
    return by_name_ ? keys_.count({recs_[i].inst, *recs_[i].name}) > 0 : marks_[i] != 0;
  }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uint32_t, std::string_view>& k) const noexcept {
      return std::hash<std::string_view>()(k.second) * 31 + k.first;
    }
  };
  const std::vector<PortRec>& recs_;
  bool by_name_;
  std::vector<uint8_t> marks_;
  std::unordered_set<std::pair<uint32_t, std::string_view>, KeyHash> keys_;
};

// Top ports: each raw port of the top cell, untransformed, names the last
// placed port within the window around it that no net uses (a name given
// twice keeps its first position). Returns the placed ports chosen, in order.
template <typename PortOf>
std::vector<uint32_t> find_top_ports(
    const std::vector<gds::RawPort>& top_raw, const std::vector<PortRec>& recs,
    const PortIndex& index, double dbu, const UsedPorts& connected, int64_t tolerance,
    const PortOf& port_of, tsl::ordered_map<std::string, pl_netlist::InstancePort>& table) {
  std::vector<uint32_t> chosen_ports;
  if (tolerance < 0) return chosen_ports;
  std::vector<uint32_t> cand;
  for (const auto& t : top_raw) {
    const double x = static_cast<double>(t.x) * dbu;
    const double y = static_cast<double>(t.y) * dbu;
    cand.clear();
    index.candidates(to_i64(x * 1000.0), to_i64(y * 1000.0), cand);
    uint32_t chosen = kNone;
    for (uint32_t j : cand) {
      if (!in_window(x, y, recs[j].x, recs[j].y, tolerance) || connected.contains(j)) continue;
      chosen = j;
    }
    if (chosen == kNone) continue;
    table.insert_or_assign(t.name, port_of(chosen));
    chosen_ports.push_back(chosen);
  }
  return chosen_ports;
}

// Open ports: placed ports, in order, that are neither an end of a net
// (`used`) nor a value of the final top-port table. A later top port may have
// replaced the value an earlier one chose: only the surviving values count.
template <typename PortOf>
std::vector<pl_netlist::InstancePort> find_open_ports(
    const std::vector<PortRec>& recs, const tsl::ordered_map<std::string, std::string>& instances,
    const tsl::ordered_map<std::string, pl_netlist::InstancePort>& top_ports,
    const std::vector<uint32_t>& top_values, UsedPorts& used, const PortOf& port_of) {
  for (const auto& [name, ip] : top_ports) {
    for (uint32_t j : top_values) {
      if (instances.nth(recs[j].inst)->first == ip.instance && *recs[j].name == ip.port) {
        used.add(j);
      }
    }
  }
  std::vector<pl_netlist::InstancePort> open;
  for (uint32_t i = 0; i < recs.size(); ++i) {
    if (!used.contains(i)) open.push_back(port_of(i));
  }
  return open;
}

}  // namespace

int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::vector<Port> transform_ports(const std::vector<gds::RawPort>& raw, const InstanceTransform& t,
                                  double dbu) {
  const double c = std::cos(t.rotation * kDegToRad);
  const double s = std::sin(t.rotation * kDegToRad);
  std::vector<Port> out;
  out.reserve(raw.size());
  for (const auto& rp : raw) out.push_back(as_port(rp, locate(rp, t, c, s, dbu), dbu));
  return out;
}

PortIndex PortIndex::from_positions(const std::vector<std::pair<int64_t, int64_t>>& positions,
                                    int64_t cell) {
  PortIndex index;
  index.cell_size_ = cell >= 2 ? cell : 1;
  const int64_t size = index.cell_size_;
  auto grid = [size](int64_t v) { return size == 1 ? v : floor_div(v, size); };
  const size_t n = positions.size();
  if (n == 0) return index;

  int64_t min_x = grid(positions[0].first), max_x = min_x;
  int64_t min_y = grid(positions[0].second), max_y = min_y;
  for (const auto& [kx, ky] : positions) {
    const int64_t bx = grid(kx), by = grid(ky);
    min_x = std::min(min_x, bx);
    max_x = std::max(max_x, bx);
    min_y = std::min(min_y, by);
    max_y = std::max(max_y, by);
  }
  index.min_x_ = min_x;
  index.min_y_ = min_y;
  index.last_column_ = span(min_x, max_x);
  index.last_row_ = span(min_y, max_y);
  if (bit_length(index.last_column_) + bit_length(index.last_row_) > 63) {
    std::vector<int64_t> xs, ys;
    xs.reserve(n);
    ys.reserve(n);
    for (const auto& [kx, ky] : positions) {
      xs.push_back(grid(kx));
      ys.push_back(grid(ky));
    }
    index.ranked_ = true;
    index.x_ranks_ = rank_values(std::move(xs));
    index.y_ranks_ = rank_values(std::move(ys));
    index.last_column_ = index.x_ranks_.back().second;
    index.last_row_ = index.y_ranks_.back().second;
    // Ranks stay below twice the number of ports: with fewer than 2^31
    // ports (extraction refuses more) a key has at most 64 bits.
  }
  index.row_bits_ = bit_length(index.last_row_);
  const int column_bits = bit_length(index.last_column_);

  index.entries_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t column = *index.column_of(grid(positions[i].first));
    const uint64_t row = *index.row_of(grid(positions[i].second));
    index.entries_[i] = {index.key_of(column, row), static_cast<uint32_t>(i)};
  }
  sort_entries(index.entries_, index.row_bits_, column_bits);
  return index;
}

std::optional<uint64_t> PortIndex::column_of(int64_t bx) const {
  if (ranked_) return rank_of(x_ranks_, bx);
  if (bx < min_x_ || span(min_x_, bx) > last_column_) return std::nullopt;
  return span(min_x_, bx);
}

std::optional<uint64_t> PortIndex::row_of(int64_t by) const {
  if (ranked_) return rank_of(y_ranks_, by);
  if (by < min_y_ || span(min_y_, by) > last_row_) return std::nullopt;
  return span(min_y_, by);
}

PortIndex PortIndex::build(const std::vector<PlacedPort>& ports, int64_t cell) {
  std::vector<std::pair<int64_t, int64_t>> pos;
  pos.reserve(ports.size());
  for (const auto& [inst, p] : ports) pos.emplace_back(to_i64(p.x * 1000.0), to_i64(p.y * 1000.0));
  return from_positions(pos, cell);
}

void PortIndex::candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const {
  if (entries_.empty()) return;
  const int64_t bx = floor_div(kx, cell_size_);
  const int64_t by = floor_div(ky, cell_size_);
  for (int64_t dx = -1; dx <= 1; ++dx) {
    int64_t nx;
    if (__builtin_add_overflow(bx, dx, &nx)) continue;
    const auto column = column_of(nx);
    if (!column) continue;
    for (int64_t dy = -1; dy <= 1; ++dy) {
      int64_t ny;
      if (__builtin_add_overflow(by, dy, &ny)) continue;
      const auto row = row_of(ny);
      if (!row) continue;
      const uint64_t key = key_of(*column, *row);
      auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                 [](const Entry& e, uint64_t k) { return e.key < k; });
      for (; it != entries_.end() && it->key == key; ++it) out.push_back(it->index);
    }
  }
}

std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance) {
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<PortRec> recs;
  recs.reserve(ports.size());
  for (const auto& [inst, p] : ports) {
    uint32_t id = ids.emplace(inst, static_cast<uint32_t>(ids.size())).first->second;
    recs.push_back({id, &p.name, &p.port_type, p.x, p.y, p.rotation});
  }
  std::vector<pl_netlist::Net> nets;
  for (const auto& [i, j] : match(recs, index, tolerance)) {
    nets.push_back(
        {{ports[i].first, ports[i].second.name}, {ports[j].first, ports[j].second.name}});
  }
  return nets;
}

Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions, ExtractPhases* phases) {
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  auto lap = [&](double ExtractPhases::* phase) {
    if (!phases) return;
    const auto now = Clock::now();
    phases->*phase = std::chrono::duration<double>(now - mark).count();
    mark = now;
  };
  std::optional<std::string> top_name = gds.top_cell_name();
  if (!top_name) return TessikError::cell_not_found("No cells found in GDS");
  const gds::GdsCellData* top = gds.get_cell(*top_name);
  if (!top) return TessikError::cell_not_found(*top_name);

  ExtractionResult out;
  Walk walk;
  Walker walker(gds, open_components, walk);  // owns the cell records the leaves point at
  if (Status walked = walker.walk_top(*top); !walked) return walked.take_error();
  lap(&ExtractPhases::walk);

  // The instance table and the placed ports with their index are
  // independent: one thread builds each.
  const bool parallel = walk.leaves.size() >= kParallelLeaves;
  std::vector<uint32_t> position;
  std::vector<PortRec> recs;
  PortIndex index;
  bool shared_names = false, duplicate_names = false, duplicate_ports = false;
  run_both(
      parallel,
      [&] {
        shared_names =
            place_instances(walk, keep_positions, gds.dbu, out, position, duplicate_names);
      },
      [&] {
        place_ports(walk, keep_positions, gds.dbu, out, recs, duplicate_ports);
        index = PortIndex::from_positions(nm_positions(recs), tolerance);
      });
  // Ports are numbered by instance row, so same-named leaves are one instance.
  if (shared_names) {
    for (PortRec& r : recs) r.inst = position[r.inst];
  }
  lap(&ExtractPhases::place);
  const auto pairs = match(recs, index, tolerance, parallel);
  lap(&ExtractPhases::match);

  const auto& instances = out.netlist.instances;
  auto port_of = [&](uint32_t i) {
    return pl_netlist::InstancePort{instances.nth(recs[i].inst)->first, *recs[i].name};
  };
  // One net per pair, built in two halves.
  auto& nets = out.netlist.nets;
  nets.resize(pairs.size());
  const size_t half = pairs.size() / 2;
  auto fill = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      nets[k] = {port_of(pairs[k].first), port_of(pairs[k].second)};
  };
  run_both(parallel, [&] { fill(half, pairs.size()); }, [&] { fill(0, half); });

  UsedPorts used(recs, duplicate_names || duplicate_ports);
  for (const auto& [i, j] : pairs) {
    used.add(i);
    used.add(j);
  }

  const auto* top_raw = gds.get_cell_ports(*top_name);
  const std::vector<uint32_t> top_values =
      top_raw ? find_top_ports(*top_raw, recs, index, gds.dbu, used, tolerance, port_of,
                               out.netlist.ports)
              : std::vector<uint32_t>{};
  if (keep_positions) {
    out.open_ports = find_open_ports(recs, instances, out.netlist.ports, top_values, used, port_of);
  }
  out.gds = std::move(gds);
  lap(&ExtractPhases::records);
  return out;
}

Result<tessik_netlist::ExtractedNetlist> extract_netlist_with_tolerance(const std::string& path,
                                                                        int64_t tolerance) {
  auto gds = gds::GdsData::load(path);
  if (!gds) return gds.take_error();
  auto result = extract_loaded(std::move(gds).value(), tolerance, {}, false);
  if (!result) return result.take_error();
  return std::move(result.value().netlist);
}

Result<ExtractionResult> extract_with_positions(
    const std::string& path, int64_t tolerance,
    const std::unordered_set<std::string>& open_components) {
  auto gds = gds::GdsData::load(path);
  if (!gds) return gds.take_error();
  return extract_loaded(std::move(gds).value(), tolerance, open_components, true);
}

}  // namespace tessik_core::netlist::extractor

namespace tessik_core::netlist {

std::unordered_map<std::string, size_t> count_instance_ports(
    const tessik_netlist::ExtractedNetlist& netlist, const gds::parser::ComponentPorts& ports) {
  std::unordered_map<std::string, size_t> counts;
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> usage;
  auto use = [&usage](const pl_netlist::InstancePort& p) { usage[p.instance].insert(p.port); };
  for (const auto& n : netlist.nets) {
    use(n.p1);
    use(n.p2);
  }
  for (const auto& [name, p] : netlist.ports) use(p);
  for (const auto& [inst, component] : netlist.instances) {
    auto it = ports.find(component);
    if (it != ports.end()) counts[inst] = it->second.size();
  }
  for (const auto& [inst, names] : usage) counts.try_emplace(std::string(inst), names.size());
  return counts;
}

namespace output {
Result<std::string> to_json(const tessik_netlist::ExtractedNetlist& netlist) {
  return netlist.to_json();
}
Result<std::string> to_yaml(const tessik_netlist::ExtractedNetlist& netlist) {
  return netlist.to_yaml();
}
}  // namespace output

}  // namespace tessik_core::netlist
