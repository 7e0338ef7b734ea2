#include "core/lvs/explain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/hash.h"
#include "core/extract/match.h"
#include "core/gds/transform.h"
#include "core/lvs/equivalence.h"

namespace tessik_core::lvs {

namespace {

using netlist::types::ExtractionResult;
using netlist::types::Port;

struct Placed {
  InstancePort key;
  Port port;
  int64_t x_nm, y_nm;
};

// Grid cells of the near radius: a port's near ports lie in the 3 x 3
// block of cells around it.
struct CellKey {
  int64_t x, y;
  friend bool operator==(const CellKey&, const CellKey&) = default;
};
struct CellKeyHash {
  size_t operator()(const CellKey& k) const noexcept {
    return pl_netlist::hash_combine(std::hash<int64_t>{}(k.x), std::hash<int64_t>{}(k.y));
  }
};

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

CellKey cell_of(int64_t x_nm, int64_t y_nm) {
  return {floor_div(x_nm, kNearRadiusNm), floor_div(y_nm, kNearRadiusNm)};
}

// Squared straight-line distance in nm², saturating (coordinates may be
// anything a layout holds).
double distance2(const Placed& a, const Placed& b) {
  const double dx = static_cast<double>(b.x_nm) - static_cast<double>(a.x_nm);
  const double dy = static_cast<double>(b.y_nm) - static_cast<double>(a.y_nm);
  return dx * dx + dy * dy;
}

using Positions = std::unordered_map<InstancePort, Port>;

// The positions of the ports explanations read: the ports of the open
// errors and of the connections missing in the layout, found in one pass.
// Open ports that equivalent ports forgave are left out: a chip's pads
// leave thousands of them.
Positions positions_of(const ExtractionResult& extraction, const LvsResult& result) {
  std::vector<InstancePort> keys;
  std::unordered_set<InstancePort> seen;
  auto want = [&](const InstancePort& key) {
    if (seen.insert(key).second) keys.push_back(key);
  };
  for (const auto& e : result.open_errors) {
    for (const auto& key : e.instance_ports) want(key);
  }
  for (const auto& e : result.net_errors) {
    if (e.kind != NetError::Kind::MissingInLayout) continue;
    for (const auto& ref : e.ports) {
      for (const auto& key : expand_port_ref(ref)) want(key);
    }
  }
  const auto found = extraction.port_positions.find_few(keys);
  Positions out;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (found[k]) out.emplace(keys[k], *found[k]);
  }
  return out;
}

// The ports the near search looks among (every port with a known
// position), indexed on the grid.
class NearIndex {
 public:
  explicit NearIndex(const Positions& positions) {
    ports_.reserve(positions.size());
    for (const auto& [key, port] : positions) ports_.push_back(placed(key, port));
    // Hash order is no order: cells list their ports by key.
    std::sort(ports_.begin(), ports_.end(),
              [](const Placed& a, const Placed& b) { return a.key < b.key; });
    for (size_t i = 0; i < ports_.size(); ++i) {
      cells_[cell_of(ports_[i].x_nm, ports_[i].y_nm)].push_back(i);
    }
  }

  static Placed placed(const InstancePort& key, const Port& port) {
    return {key, port, gds::round_to_i64(port.x * 1000.0), gds::round_to_i64(port.y * 1000.0)};
  }

  // Calls `f(index)` for every indexed port in the cells around `p`.
  template <class F>
  void around(const Placed& p, F&& f) const {
    const CellKey c = cell_of(p.x_nm, p.y_nm);
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        auto it = cells_.find({c.x + dx, c.y + dy});
        if (it == cells_.end()) continue;
        for (size_t i : it->second) f(i);
      }
    }
  }

  const Placed& operator[](size_t i) const { return ports_[i]; }

 private:
  std::vector<Placed> ports_;
  std::unordered_map<CellKey, std::vector<size_t>, CellKeyHash> cells_;
};

std::vector<PortPairFacts> near_ports(const OpenError& error, const NearIndex& index,
                                      const Positions& positions, int64_t tolerance_nm) {
  std::vector<Placed> own;
  for (const auto& key : error.instance_ports) {
    if (auto it = positions.find(key); it != positions.end()) {
      own.push_back(NearIndex::placed(key, it->second));
    }
  }
  const double radius2 = static_cast<double>(kNearRadiusNm) * kNearRadiusNm;
  // Each candidate once, measured from the error's port nearest to it.
  struct Best {
    size_t from;
    double d2;
  };
  std::unordered_map<size_t, Best> best;
  for (size_t f = 0; f < own.size(); ++f) {
    index.around(own[f], [&](size_t i) {
      const Placed& c = index[i];
      for (const auto& key : error.instance_ports) {
        if (key == c.key) return;
      }
      const double d2 = distance2(own[f], c);
      if (d2 > radius2) return;
      auto [it, inserted] = best.try_emplace(i, Best{f, d2});
      if (!inserted && d2 < it->second.d2) it->second = {f, d2};
    });
  }
  std::vector<std::pair<size_t, Best>> order(best.begin(), best.end());
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.second.d2 != b.second.d2) return a.second.d2 < b.second.d2;
    return index[a.first].key < index[b.first].key;
  });
  if (order.size() > kMaxNearPorts) order.resize(kMaxNearPorts);
  std::vector<PortPairFacts> out;
  out.reserve(order.size());
  for (const auto& [i, b] : order) {
    const Placed& from = own[b.from];
    out.push_back(port_pair_facts(from.key, from.port, index[i].key, index[i].port, tolerance_nm));
  }
  return out;
}

}  // namespace

PortPairFacts port_pair_facts(const InstancePort& from, const Port& a, const InstancePort& port,
                              const Port& b, int64_t tolerance_nm) {
  PortPairFacts f;
  f.from = from;
  f.port = port;
  f.dx_nm = gds::round_to_i64((b.x - a.x) * 1000.0);
  f.dy_nm = gds::round_to_i64((b.y - a.y) * 1000.0);
  // The matching's facing test reads this difference: facing within one
  // degree of 180. Rounded to a micro-degree so that it prints cleanly.
  const double difference = std::fmod(std::abs(a.rotation - b.rotation), 360.0);
  f.rotation_difference = std::round(difference * 1e6) / 1e6;
  f.from_type = a.port_type;
  f.port_type = b.port_type;
  // Widths as the width check reads them (to the picometre).
  auto rounded = [](std::optional<double> w) -> std::optional<double> {
    if (!w) return std::nullopt;
    return std::round(*w * 1e6) / 1e6;
  };
  f.from_width = rounded(a.width);
  f.port_width = rounded(b.width);
  if (tolerance_nm < 0 || !netlist::extractor::in_window(a.x, a.y, b.x, b.y, tolerance_nm)) {
    f.reasons.emplace_back("distance");
  }
  if (!(std::abs(difference - 180.0) < 1.0)) f.reasons.emplace_back("not facing");
  if (a.port_type && b.port_type && *a.port_type != *b.port_type) f.reasons.emplace_back("type");
  if (from.instance == port.instance) f.reasons.emplace_back("same instance");
  return f;
}

std::vector<WidthError> width_errors_of(const ExtractionResult& extraction) {
  std::vector<WidthError> out;
  const netlist::types::NetEnds ends(extraction);
  out.reserve(extraction.width_mismatches.size());
  for (const auto& m : extraction.width_mismatches) {
    if (m.net >= ends.nets()) continue;  // nets rewritten since: nothing to name
    out.push_back({ends.instance_port(2 * size_t{m.net}), ends.instance_port(2 * size_t{m.net} + 1),
                   m.width1, m.width2});
  }
  return out;
}

void explain_result(LvsResult& result, const ExtractionResult& extraction, int64_t tolerance_nm) {
  const Positions positions = positions_of(extraction, result);
  for (auto& e : result.net_errors) {
    if (e.kind != NetError::Kind::MissingInLayout || !e.is_two_port()) continue;
    const InstancePort& a = e.ports[0].single();
    const InstancePort& b = e.ports[1].single();
    auto pa = positions.find(a);
    auto pb = positions.find(b);
    if (pa == positions.end() || pb == positions.end()) continue;
    e.explanation = port_pair_facts(a, pa->second, b, pb->second, tolerance_nm);
  }
  if (result.open_errors.empty()) return;
  const NearIndex index(positions);
  for (auto& e : result.open_errors) e.near = near_ports(e, index, positions, tolerance_nm);
}

}  // namespace tessik_core::lvs
