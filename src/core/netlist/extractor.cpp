/*
 * Extracts a netlist from a loaded GDS layout. Walker visits the top cell's instances, descends
 * with an explicit stack into those whose simplified component name is to be opened, and records
 * every other instance as a leaf whose ports it places in micrometres. The placed ports go into a
 * PortIndex of nanometre grid cells. match then pairs ports of different instances that lie within
 * the tolerance window, point in opposite directions and agree on type, and each pair becomes a
 * net. Raw ports of the top cell name nearby unpaired ports, and when positions are kept, every
 * remaining unused port is reported open.
 */
#include "core/netlist/extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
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

// Clamps instead of wrapping: an overflow can only go in the direction b points, so b > 0 gives
// the maximum.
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

// Saturating steps keep the rows around the extreme cells from overflowing.
int64_t dec_sat(int64_t v) { return v == std::numeric_limits<int64_t>::min() ? v : v - 1; }
int64_t inc_sat(int64_t v) { return v == std::numeric_limits<int64_t>::max() ? v : v + 1; }

bool less_cell(const PortIndex::Entry& e, int64_t bx, int64_t by) {
  return e.bx < bx || (e.bx == bx && e.by < by);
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

// Rotations whose difference, folded into 0..360, is within one degree of 180. Example: 0 and 180,
// or 90 and 270, face each other; 10 and 189.5 differ by 179.5 and still face; 0 and 90 do not.
bool facing(double r1, double r2) {
  return std::fabs(std::fmod(std::fabs(r1 - r2), 360.0) - 180.0) < 1.0;
}

bool types_agree(const PortRec& a, const PortRec& b) {
  return !a.type->has_value() || !b.type->has_value() || **a.type == **b.type;
}

// Accepted pairs (i, j), ordered by i, then by candidate order. One sweep
// over the sorted entries: for each of the three block columns a pointer
// only moves forward, because the block's start grows with the entry's cell.
// Pairs are found in cell order and regrouped by i with a counting pass.
std::vector<std::pair<uint32_t, uint32_t>> match(const std::vector<PortRec>& recs,
                                                 const PortIndex& index, int64_t tolerance) {
  // The result is complete only when the index was built from recs in order with cells at least
  // tolerance wide, so that any partner lies in the 3×3 block of cells around a port;
  // extract_loaded builds it with the tolerance as its cell size.
  std::vector<std::pair<uint32_t, uint32_t>> found;
  if (tolerance < 0) return found;
  const auto& entries = index.entries();
  const size_t n = entries.size();
  std::vector<uint32_t> first(recs.size(), kNone);
  std::vector<uint32_t> count(recs.size(), 0);
  size_t lo[3] = {0, 0, 0};
  for (size_t p = 0; p < n; ++p) {
    const PortIndex::Entry& e = entries[p];
    const uint32_t i = e.index;
    const PortRec& a = recs[i];
    const int64_t by_lo = dec_sat(e.by);
    const int64_t by_hi = inc_sat(e.by);
    for (int d = 0; d < 3; ++d) {
      int64_t nx;
      if (__builtin_add_overflow(e.bx, static_cast<int64_t>(d - 1), &nx)) continue;
      size_t& q0 = lo[d];
      while (q0 < n && less_cell(entries[q0], nx, by_lo)) ++q0;
      for (size_t q = q0; q < n && entries[q].bx == nx && entries[q].by <= by_hi; ++q) {
        const uint32_t j = entries[q].index;
        // Each unordered pair is taken once, from its lower index, and a port never pairs with
        // itself.
        if (j <= i) continue;
        const PortRec& b = recs[j];
        // Ports of one instance never connect; nor do ports of same-named instances, which share a
        // number.
        if (a.inst == b.inst) continue;
        if (!in_window(a.x, a.y, b.x, b.y, tolerance)) continue;
        if (!facing(a.rotation, b.rotation)) continue;
        if (!types_agree(a, b)) continue;
        if (first[i] == kNone) first[i] = static_cast<uint32_t>(found.size());
        ++count[i];
        found.emplace_back(i, j);
      }
    }
  }
  // Every i's pairs were found in one visit, so they are contiguous already.
  std::vector<std::pair<uint32_t, uint32_t>> ordered;
  ordered.reserve(found.size());
  // Example: if the entry order visits i = 5 before i = 2, found is [(5, 7), (2, 9)] and ordered
  // becomes [(2, 9), (5, 7)].
  for (size_t i = 0; i < recs.size(); ++i) {
    if (first[i] == kNone) continue;
    ordered.insert(ordered.end(), found.begin() + first[i], found.begin() + first[i] + count[i]);
  }
  return ordered;
}

// Instance names and placed ports collected while walking the hierarchy.
struct Placed {
  std::vector<PortRec> recs;
  // Two placed ports with the same (instance name, port name): same-named
  // instances, or a cell listing a port name twice. Only then is "this port
  // is used" a question about names rather than about one placed port.
  bool duplicate_keys = false;
};

// Cached once per cell name: the simplified component name, the cell's raw ports (null when it has
// none) and whether a port name repeats among them.
struct CellInfo {
  std::string component;
  const std::vector<gds::RawPort>* ports = nullptr;
  bool duplicate_port_names = false;
};

// Fills the ExtractionResult and Placed it was given by reference; open_ holds the component names
// whose instances are opened instead of kept as leaves.
class Walker {
 public:
  Walker(const gds::GdsData& gds, const std::unordered_set<std::string>& open, bool keep_positions,
         ExtractionResult& out, Placed& placed)
      : gds_(gds), open_(open), keep_(keep_positions), out_(out), placed_(placed) {}

  // Makes two passes over the top's instances. The first caches cell info and sums port counts to
  // reserve space; the second counts each visit against the limit and either opens the instance or
  // records it. Top instance names are kept without a prefix.
  Status walk_top(const gds::GdsCellData& top) {
    // Sizing the tables up front spares re-copying millions of entries.
    size_t ports = 0;
    std::vector<const CellInfo*> infos;
    infos.reserve(top.instances.size());
    for (const auto& q : top.instances) {
      infos.push_back(&cell_info(q.cell_name));  // map nodes do not move
      if (infos.back()->ports) ports += infos.back()->ports->size();
    }
    out_.netlist.instances.reserve(top.instances.size());
    placed_.recs.reserve(ports);
    const bool opening = !open_.empty();
    for (size_t k = 0; k < top.instances.size(); ++k) {
      const gds::CellInstance& q = top.instances[k];
      if (Status s = count_visit(); !s) return s;
      InstanceTransform t{q.x, q.y, q.rotation, q.mirrored};
      const CellInfo& info = *infos[k];
      if (opening && open_.count(info.component)) {
        if (Status s = open_instance(q.cell_name, q.name, t); !s) return s;
      } else {
        add_leaf(std::string(q.name), info, t);
      }
    }
    return ok_status();
  }

 private:
  // prefix is the '~'-joined name path down to this cell, and next is the index of its next child
  // to visit.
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
  Status open_instance(std::string_view cell_name, std::string_view prefix,
                       const InstanceTransform& t) {
    // A name with no cell data opens to nothing, adding no leaf and raising no error.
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
      // Example: child "m1" inside "amp" becomes "amp~m1", and one level deeper "amp~m1~x".
      std::string name = f.prefix + "~";
      name += p.name;
      InstanceTransform child = compose(f.t, p);
      const CellInfo& info = cell_info(p.cell_name);
      if (!open_.count(info.component)) {
        add_leaf(std::move(name), info, child);
        continue;
      }
      const gds::GdsCellData* sub = gds_.get_cell(p.cell_name);
      if (!sub) continue;
      // on_path holds only the cells on the current stack, so the same cell opened side by side is
      // accepted; only a cell found among its own ancestors is an error.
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

  // Counts every instance seen, leaves and opened ones alike, both at the top and inside opened
  // cells.
  Status count_visit() {
    if (++visited_ > kMaxVisitedInstances) {
      return TessikError::gds("the hierarchy expands to more than " +
                              std::to_string(kMaxVisitedInstances) + " instances");
    }
    return ok_status();
  }

  // Places a child in the accumulated frame, in database units: its offset is mirrored (y
  // negated), turned by the frame's rotation and then shifted. Example: a frame at (100, 0) turned
  // 90 with a child at (10, 0) gives (100, 10) and rotation 90. Under a mirror the child's turn is
  // subtracted, and the +360 keeps the result non-negative for angles in 0..360.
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

  // insert_or_assign lets a repeated instance name replace the component while keeping its place
  // in the map, so both copies share one number.
  void add_leaf(std::string name, const CellInfo& info, const InstanceTransform& t) {
    auto& instances = out_.netlist.instances;
    auto [it, inserted] = instances.insert_or_assign(std::move(name), info.component);
    const auto inst = static_cast<uint32_t>(it - instances.begin());
    const std::string& key = it->first;
    const double dbu = gds_.dbu;
    if (keep_) {
      out_.instance_positions[key] = {static_cast<double>(t.tx) * dbu,
                                      static_cast<double>(t.ty) * dbu};
    }
    if (!info.ports) return;
    // A reused instance name or repeated port names make (instance, port) ambiguous, so UsedPorts
    // must then answer by name.
    if (!inserted || info.duplicate_port_names) placed_.duplicate_keys = true;
    if (t.rotation != trig_angle_) {  // most placements share a handful of angles
      trig_angle_ = t.rotation;
      trig_cos_ = std::cos(t.rotation * kDegToRad);
      trig_sin_ = std::sin(t.rotation * kDegToRad);
    }
    const double c = trig_cos_;
    const double s = trig_sin_;
    for (const gds::RawPort& rp : *info.ports) {
      PortRec rec{inst, &rp.name, &rp.port_type, 0.0, 0.0, 0.0};
      locate(rp, t, c, s, dbu, rec.x, rec.y, rec.rotation);
      placed_.recs.push_back(rec);
      if (keep_) {
        // Keyed by names, so a later placed port with the same pair overwrites the earlier one.
        out_.port_positions[pl_netlist::InstancePort{key, rp.name}] = as_port(rp, rec, dbu);
      }
    }
  }

 public:
  // Where one raw port lands under a transformation whose cosine and sine
  // are given: micrometres and degrees.
  static void locate(const gds::RawPort& rp, const InstanceTransform& t, double c, double s,
                     double dbu, double& x, double& y, double& rotation) {
    double px = static_cast<double>(rp.x);
    double py = static_cast<double>(rp.y);
    double r = rp.rotation;
    if (t.mirrored) {
      py = -py;
      r = 360.0 - r;
    }
    x = static_cast<double>(sat_add(to_i64(c * px - s * py), t.tx)) * dbu;
    y = static_cast<double>(sat_add(to_i64(s * px + c * py), t.ty)) * dbu;
    rotation = std::fmod(t.rotation + r, 360.0);
  }

  static Port as_port(const gds::RawPort& rp, const PortRec& placed, double dbu) {
    Port p;
    if (rp.width) p.width = static_cast<double>(*rp.width) * dbu;
    p.name = rp.name;
    p.port_type = rp.port_type;
    p.x = placed.x;
    p.y = placed.y;
    p.rotation = placed.rotation;
    return p;
  }

 private:
  const gds::GdsData& gds_;
  const std::unordered_set<std::string>& open_;
  bool keep_;
  ExtractionResult& out_;
  Placed& placed_;
  gds::parser::NameMap<CellInfo> cells_;
  size_t visited_ = 0;
  double trig_angle_ = 0.0;
  double trig_cos_ = 1.0;
  double trig_sin_ = 0.0;
};

// Converts micrometres to whole nanometres, rounded, in recs order, so position k belongs to
// recs[k].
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
  // Keeps one flag per placed port when no two placed ports share a pair. Otherwise it keeps
  // (instance number, port name) keys, so marking one copy marks every placed port with that pair.
  // recs must outlive this object.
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

// Sorts entries that are in index order by (bx, by, index) when every cell
// coordinate fits 32 bits (always, for chips measured in nanometres): a
// stable LSD radix sort on the packed 64-bit cell key, 16 bits per pass.
// Returns false, leaving the entries untouched, when the keys do not fit.
bool radix_sort(std::vector<PortIndex::Entry>& entries) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  struct Keyed {
    uint64_t key;
    uint32_t index;
  };
  std::vector<Keyed> a(entries.size()), b(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.bx < lo || e.bx > hi || e.by < lo || e.by > hi) return false;
    // Subtracting the int32 minimum makes both coordinates non-negative, and putting bx in the
    // high half makes the key order (bx, by). Because the input is in index order and the sort is
    // stable, ties stay ordered by index.
    a[i] = {(static_cast<uint64_t>(e.bx - lo) << 32) | static_cast<uint64_t>(e.by - lo), e.index};
  }
  std::vector<uint32_t> offsets(1 << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(offsets.begin(), offsets.end(), 0);
    for (const Keyed& k : a) ++offsets[(k.key >> shift) & 0xFFFF];
    uint32_t sum = 0;
    // An exclusive prefix sum: each bucket's start becomes the total count of all smaller buckets.
    // Example: counts [2, 0, 3] become [0, 2, 2].
    for (auto& o : offsets) sum += std::exchange(o, sum);
    for (const Keyed& k : a) b[offsets[(k.key >> shift) & 0xFFFF]++] = k;
    // Four passes make an even number of swaps, so a ends up holding the sorted keys.
    a.swap(b);
  }
  for (size_t i = 0; i < a.size(); ++i) {
    entries[i] = {static_cast<int64_t>(a[i].key >> 32) + lo,
                  static_cast<int64_t>(a[i].key & 0xFFFFFFFFULL) + lo, a[i].index};
  }
  return true;
}

}  // namespace

// NaN gives 0. Other values round to nearest, halves away from zero, and clamp to the int64 range;
// 9223372036854775808.0 is 2^63, just past the largest int64.
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Applies the same placement Walker uses for leaves, here to one instance's raw ports; the
// record's instance number is never read.
std::vector<Port> transform_ports(const std::vector<gds::RawPort>& raw, const InstanceTransform& t,
                                  double dbu) {
  const double c = std::cos(t.rotation * kDegToRad);
  const double s = std::sin(t.rotation * kDegToRad);
  std::vector<Port> out;
  out.reserve(raw.size());
  for (const auto& rp : raw) {
    PortRec rec{0, &rp.name, &rp.port_type, 0.0, 0.0, 0.0};
    Walker::locate(rp, t, c, s, dbu, rec.x, rec.y, rec.rotation);
    out.push_back(Walker::as_port(rp, rec, dbu));
  }
  return out;
}

// A cell size below 2 becomes 1, so zero or negative sizes still divide. Entries are built in
// index order, which both sorts need for ties to end up in index order.
PortIndex PortIndex::from_positions(std::vector<std::pair<int64_t, int64_t>> positions,
                                    int64_t cell) {
  PortIndex index;
  index.cell_size_ = cell >= 2 ? cell : 1;
  index.positions_ = std::move(positions);
  index.entries_.reserve(index.positions_.size());
  for (size_t i = 0; i < index.positions_.size(); ++i) {
    const auto& [kx, ky] = index.positions_[i];
    index.entries_.push_back({floor_div(kx, index.cell_size_), floor_div(ky, index.cell_size_),
                              static_cast<uint32_t>(i)});
  }
  if (!radix_sort(index.entries_)) {
    std::sort(index.entries_.begin(), index.entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.bx != b.bx) return a.bx < b.bx;
      if (a.by != b.by) return a.by < b.by;
      return a.index < b.index;
    });
  }
  return index;
}

PortIndex PortIndex::build(const std::vector<PlacedPort>& ports, int64_t cell) {
  std::vector<std::pair<int64_t, int64_t>> pos;
  pos.reserve(ports.size());
  for (const auto& [inst, p] : ports) pos.emplace_back(to_i64(p.x * 1000.0), to_i64(p.y * 1000.0));
  return from_positions(std::move(pos), cell);
}

// Appends the indices in the 3×3 block of cells around (kx, ky) without clearing out first, using
// one binary search per column and then rows up to by + 1.
void PortIndex::candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const {
  const int64_t bx = floor_div(kx, cell_size_);
  const int64_t by = floor_div(ky, cell_size_);
  const int64_t by_lo = dec_sat(by);
  const int64_t by_hi = inc_sat(by);
  for (int64_t dx = -1; dx <= 1; ++dx) {
    int64_t nx;
    if (__builtin_add_overflow(bx, dx, &nx)) continue;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{nx, by_lo},
                               [](const Entry& e, const std::pair<int64_t, int64_t>& k) {
                                 return less_cell(e, k.first, k.second);
                               });
    for (; it != entries_.end() && it->bx == nx && it->by <= by_hi; ++it) out.push_back(it->index);
  }
}

// Instance names are numbered by first appearance, so equal names share a number and never pair.
// The index's entry numbers are read as positions in ports, so the index must come from these same
// ports in the same order.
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
  // When phases is given, stores the seconds since the previous mark into the named field and
  // restarts the mark.
  auto lap = [&](double ExtractPhases::*phase) {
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
  Placed placed;
  Walker walker(gds, open_components, keep_positions, out, placed);
  if (Status walked = walker.walk_top(*top); !walked) return walked.take_error();
  lap(&ExtractPhases::walk);

  const auto& recs = placed.recs;
  const auto& instances = out.netlist.instances;
  // recs[i].inst is a position in instances, so nth turns it back into the instance name.
  auto port_of = [&](uint32_t i) {
    return pl_netlist::InstancePort{instances.nth(recs[i].inst)->first, *recs[i].name};
  };

  // With the tolerance as the cell size, every partner within the window lies in an adjacent cell,
  // as match needs.
  PortIndex index = PortIndex::from_positions(nm_positions(recs), tolerance);
  lap(&ExtractPhases::index);
  const auto pairs = match(recs, index, tolerance);
  lap(&ExtractPhases::match);
  out.netlist.nets.reserve(pairs.size());  // nets: one per pair
  for (const auto& [i, j] : pairs) out.netlist.nets.push_back({port_of(i), port_of(j)});

  UsedPorts used(recs, placed.duplicate_keys);
  for (const auto& [i, j] : pairs) {
    used.add(i);
    used.add(j);
  }

  // Top ports: each raw port of the top cell, untransformed, names the last
  // unconnected placed port within the window around it.
  std::vector<uint32_t> top_values;
  const auto* top_raw = gds.get_cell_ports(*top_name);
  if (top_raw && tolerance >= 0) {
    std::vector<uint32_t> cand;
    for (const auto& t : *top_raw) {
      // Top ports are read in the top cell's own frame, the same frame the leaf ports were placed
      // in, so they need no transform.
      const double x = static_cast<double>(t.x) * gds.dbu;
      const double y = static_cast<double>(t.y) * gds.dbu;
      cand.clear();
      index.candidates(to_i64(x * 1000.0), to_i64(y * 1000.0), cand);
      uint32_t chosen = kNone;
      for (uint32_t j : cand) {
        if (!in_window(x, y, recs[j].x, recs[j].y, tolerance) || used.contains(j)) continue;
        chosen = j;
      }
      if (chosen == kNone) continue;
      // A later top port with the same name replaces the earlier entry.
      out.netlist.ports.insert_or_assign(t.name, port_of(chosen));
      top_values.push_back(chosen);
    }
  }
  // Open ports: by the final top-port table (a later top port may have
  // replaced the value an earlier one chose).
  if (keep_positions) {
    if (!top_values.empty()) {
      // Only the values that survive in the table count as exposed.
      for (const auto& [name, ip] : out.netlist.ports) {
        for (uint32_t j : top_values) {
          // Compared by name, so every placed port behind a surviving value counts as used.
          if (instances.nth(recs[j].inst)->first == ip.instance && *recs[j].name == ip.port) {
            used.add(j);
          }
        }
      }
    }
    for (uint32_t i = 0; i < recs.size(); ++i) {
      if (!used.contains(i)) out.open_ports.push_back(port_of(i));
    }
  }
  // The layout is moved into the result last, after every lookup into it.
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

// An instance whose component has a known port list counts that list's size. Any other instance
// counts the distinct ports that nets and top ports use on it, and try_emplace never overrides a
// known count. Example: an unknown instance used as ports a, b and a counts 2.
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
