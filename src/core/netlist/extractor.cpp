#include "core/netlist/extractor.h"

#include <cmath>
#include <limits>

#include "core/gds/metadata.h"

namespace tessik_core::netlist::extractor {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Opening hierarchy multiplies instances: a small file can describe more
// instances than memory or time allow. Past this many visited instances
// (leaves and opened ones) extraction stops with an error.
constexpr size_t kMaxVisitedInstances = 50'000'000;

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

uint64_t mix(int64_t bx, int64_t by) {
  uint64_t h = static_cast<uint64_t>(bx) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<uint64_t>(by) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

bool within(int64_t d, int64_t tolerance) { return d <= tolerance && d >= -tolerance; }

// Square window on the micrometre floats, measured in whole nanometres.
// `tolerance` must be non-negative.
bool in_window(double x1, double y1, double x2, double y2, int64_t tolerance) {
  return within(to_i64((x1 - x2) * 1000.0), tolerance) &&
         within(to_i64((y1 - y2) * 1000.0), tolerance);
}

struct PortKeyHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    size_t h = std::hash<std::string_view>()(k.first);
    return h ^
           (std::hash<std::string_view>()(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
using PortKeySet = std::unordered_set<std::pair<std::string_view, std::string_view>, PortKeyHash>;

void add_endpoints(const std::vector<pl_netlist::Net>& nets, PortKeySet& set) {
  set.reserve(set.size() + nets.size() * 2);
  for (const auto& n : nets) {
    set.emplace(n.p1.instance, n.p1.port);
    set.emplace(n.p2.instance, n.p2.port);
  }
}

using TopPorts = tsl::ordered_map<std::string, pl_netlist::InstancePort>;

// Top-cell ports: each raw port of the top cell, untransformed, names the
// last unconnected placed port within the window around it.
TopPorts find_top_ports(const std::vector<gds::RawPort>& top_ports,
                        const std::vector<PlacedPort>& placed, const PortIndex& index, double dbu,
                        const std::vector<pl_netlist::Net>& nets, int64_t tolerance) {
  TopPorts result;
  if (tolerance < 0) return result;
  PortKeySet connected;
  add_endpoints(nets, connected);
  std::vector<uint32_t> cand;
  for (const auto& t : top_ports) {
    double x = static_cast<double>(t.x) * dbu;
    double y = static_cast<double>(t.y) * dbu;
    cand.clear();
    index.candidates(to_i64(x * 1000.0), to_i64(y * 1000.0), cand);
    for (uint32_t j : cand) {
      const auto& [inst, port] = placed[j];
      if (!in_window(x, y, port.x, port.y, tolerance)) continue;
      if (connected.count({inst, port.name})) continue;
      result.insert_or_assign(t.name, pl_netlist::InstancePort{inst, port.name});
    }
  }
  return result;
}

std::vector<pl_netlist::InstancePort> find_open_ports(const std::vector<PlacedPort>& placed,
                                                      const std::vector<pl_netlist::Net>& nets,
                                                      const TopPorts& top) {
  PortKeySet used;
  add_endpoints(nets, used);
  for (const auto& [name, ip] : top) used.emplace(ip.instance, ip.port);
  std::vector<pl_netlist::InstancePort> open;
  for (const auto& [inst, port] : placed) {
    if (!used.count({inst, port.name})) open.push_back({inst, port.name});
  }
  return open;
}

// Collects leaves while walking the top cell and the opened hierarchy.
class Walker {
 public:
  Walker(const gds::GdsData& gds, const std::unordered_set<std::string>& open, bool keep_positions,
         ExtractionResult& out, std::vector<PlacedPort>& placed)
      : gds_(gds), open_(open), keep_(keep_positions), out_(out), placed_(placed) {}

  Status walk_top(const gds::GdsCellData& top) {
    for (const auto& q : top.instances) {
      if (Status s = count_visit(); !s) return s;
      InstanceTransform t{q.x, q.y, q.rotation, q.mirrored};
      std::string component = gds::simplify_cell_name(q.cell_name);
      if (open_.count(component)) {
        Status s = open_instance(q.cell_name, q.name, t);
        if (!s) return s;
      } else {
        Status s = add_leaf(q.name, std::move(component), q.cell_name, t);
        if (!s) return s;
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

  // Opens one instance of `cell_name` with an explicit stack, so deep
  // hierarchies cannot overflow the call stack; a cell that places itself
  // (directly or through others) is reported instead of looping.
  Status open_instance(const std::string& cell_name, const std::string& prefix,
                       const InstanceTransform& t) {
    const gds::GdsCellData* cell = gds_.get_cell(cell_name);
    if (!cell) return ok_status();
    std::vector<Frame> stack;
    std::unordered_set<const gds::GdsCellData*> on_path;
    stack.push_back({cell, prefix, t});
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
      std::string name = f.prefix + "~" + p.name;
      std::string component = gds::simplify_cell_name(p.cell_name);
      InstanceTransform child = compose(f.t, p);
      if (open_.count(component)) {
        const gds::GdsCellData* sub = gds_.get_cell(p.cell_name);
        if (!sub) continue;
        if (on_path.count(sub)) {
          return TessikError::gds("cell '" + p.cell_name +
                                  "' places itself through its own hierarchy (at instance '" +
                                  name + "')");
        }
        on_path.insert(sub);
        stack.push_back({sub, std::move(name), child});  // invalidates f
      } else {
        Status s = add_leaf(name, std::move(component), p.cell_name, child);
        if (!s) return s;
      }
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

  Status add_leaf(const std::string& name, std::string component, const std::string& cell_name,
                  const InstanceTransform& t) {
    out_.netlist.instances.insert_or_assign(name, std::move(component));
    if (keep_) {
      out_.instance_positions[name] = {static_cast<double>(t.tx) * gds_.dbu,
                                       static_cast<double>(t.ty) * gds_.dbu};
    }
    const std::vector<gds::RawPort>* raw = gds_.get_cell_ports(cell_name);
    if (!raw) return ok_status();
    for (Port& port : transform_ports(*raw, t, gds_.dbu)) {
      if (keep_) out_.port_positions[pl_netlist::InstancePort{name, port.name}] = port;
      placed_.emplace_back(name, std::move(port));
    }
    return ok_status();
  }

  const gds::GdsData& gds_;
  const std::unordered_set<std::string>& open_;
  bool keep_;
  ExtractionResult& out_;
  std::vector<PlacedPort>& placed_;
  size_t visited_ = 0;
};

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
  for (const auto& rp : raw) {
    double px = static_cast<double>(rp.x);
    double py = static_cast<double>(rp.y);
    double r = rp.rotation;
    if (t.mirrored) {
      py = -py;
      r = 360.0 - r;
    }
    int64_t x = sat_add(to_i64(c * px - s * py), t.tx);
    int64_t y = sat_add(to_i64(s * px + c * py), t.ty);
    Port p;
    if (rp.width) p.width = static_cast<double>(*rp.width) * dbu;
    p.name = rp.name;
    p.port_type = rp.port_type;
    p.x = static_cast<double>(x) * dbu;
    p.y = static_cast<double>(y) * dbu;
    p.rotation = std::fmod(t.rotation + r, 360.0);
    out.push_back(std::move(p));
  }
  return out;
}

PortIndex PortIndex::build(const std::vector<PlacedPort>& ports, int64_t cell) {
  PortIndex index;
  index.cell_size_ = cell >= 2 ? cell : 1;
  const size_t n = ports.size();
  index.positions_.reserve(n);
  size_t capacity = 16;
  while (capacity * 3 < n * 4 + 4) capacity <<= 1;  // load factor <= 0.75
  index.slots_.assign(capacity, Slot{0, 0, 0, 0});
  index.mask_ = capacity - 1;

  // Pass 1: count ports per cell.
  std::vector<uint32_t> slot_of(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t kx = to_i64(ports[i].second.x * 1000.0);
    int64_t ky = to_i64(ports[i].second.y * 1000.0);
    index.positions_.emplace_back(kx, ky);
    int64_t bx = floor_div(kx, index.cell_size_);
    int64_t by = floor_div(ky, index.cell_size_);
    uint64_t h = mix(bx, by) & index.mask_;
    while (index.slots_[h].count != 0 && (index.slots_[h].bx != bx || index.slots_[h].by != by)) {
      h = (h + 1) & index.mask_;
    }
    Slot& slot = index.slots_[h];
    slot.bx = bx;
    slot.by = by;
    ++slot.count;
    slot_of[i] = static_cast<uint32_t>(h);
  }
  // Pass 2: each cell gets a contiguous run; filling in index order keeps
  // every run ascending.
  uint32_t next = 0;
  for (Slot& slot : index.slots_) {
    if (slot.count == 0) continue;
    slot.start = next;
    next += slot.count;
  }
  std::vector<uint32_t> fill(capacity, 0);
  index.order_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Slot& slot = index.slots_[slot_of[i]];
    index.order_[slot.start + fill[slot_of[i]]++] = static_cast<uint32_t>(i);
  }
  return index;
}

const PortIndex::Slot* PortIndex::find(int64_t bx, int64_t by) const {
  if (slots_.empty()) return nullptr;
  uint64_t h = mix(bx, by) & mask_;
  while (slots_[h].count != 0) {
    if (slots_[h].bx == bx && slots_[h].by == by) return &slots_[h];
    h = (h + 1) & mask_;
  }
  return nullptr;
}

void PortIndex::candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const {
  const int64_t bx = floor_div(kx, cell_size_);
  const int64_t by = floor_div(ky, cell_size_);
  for (int64_t dx = -1; dx <= 1; ++dx) {
    int64_t nx;
    if (__builtin_add_overflow(bx, dx, &nx)) continue;
    for (int64_t dy = -1; dy <= 1; ++dy) {
      int64_t ny;
      if (__builtin_add_overflow(by, dy, &ny)) continue;
      const Slot* slot = find(nx, ny);
      if (!slot) continue;
      out.insert(out.end(), order_.begin() + slot->start,
                 order_.begin() + slot->start + slot->count);
    }
  }
}

std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance) {
  std::vector<pl_netlist::Net> nets;
  if (tolerance < 0) return nets;
  const auto& pos = index.positions();
  std::vector<uint32_t> cand;
  for (size_t i = 0; i < ports.size(); ++i) {
    cand.clear();
    index.candidates(pos[i].first, pos[i].second, cand);
    const auto& [inst_i, pi] = ports[i];
    for (uint32_t j : cand) {
      if (j <= i) continue;
      const auto& [inst_j, pj] = ports[j];
      if (inst_i == inst_j) continue;
      if (!in_window(pi.x, pi.y, pj.x, pj.y, tolerance)) continue;
      double a = std::fabs(std::fmod(std::fabs(pi.rotation - pj.rotation), 360.0) - 180.0);
      if (!(a < 1.0)) continue;
      if (pi.port_type && pj.port_type && *pi.port_type != *pj.port_type) continue;
      nets.push_back({{inst_i, pi.name}, {inst_j, pj.name}});
    }
  }
  return nets;
}

Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions) {
  std::optional<std::string> top_name = gds.top_cell_name();
  if (!top_name) return TessikError::cell_not_found("No cells found in GDS");
  const gds::GdsCellData* top = gds.get_cell(*top_name);
  if (!top) return TessikError::cell_not_found(*top_name);

  ExtractionResult out;
  std::vector<PlacedPort> placed;
  Walker walker(gds, open_components, keep_positions, out, placed);
  Status walked = walker.walk_top(*top);
  if (!walked) return walked.take_error();

  PortIndex index = PortIndex::build(placed, tolerance);
  out.netlist.nets = find_connections(placed, index, tolerance);
  if (const auto* top_raw = gds.get_cell_ports(*top_name)) {
    out.netlist.ports =
        find_top_ports(*top_raw, placed, index, gds.dbu, out.netlist.nets, tolerance);
  }
  if (keep_positions) out.open_ports = find_open_ports(placed, out.netlist.nets, out.netlist.ports);
  out.gds = std::move(gds);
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
  for (const auto& [inst, names] : usage) {
    counts.try_emplace(std::string(inst), names.size());
  }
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
