#include "core/lvs/mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "base/hash.h"

namespace tessik_core::lvs {

namespace {

using netlist::types::ExtractionResult;
using tessik_netlist::ExtractedNetlist;

// Digits only, an optional leading '+', at least one digit, value < 2^64.
bool is_unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// parse_array_base without copies: views into `name`.
std::optional<std::pair<std::string_view, std::string_view>> split_array_name(
    std::string_view name) {
  if (name.empty() || name.back() != '>') return std::nullopt;
  const std::string_view inner = name.substr(0, name.size() - 1);
  const size_t open = inner.rfind('<');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view index = inner.substr(open + 1);
  const size_t dot = index.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_unsigned_decimal(index.substr(0, dot)) || !is_unsigned_decimal(index.substr(dot + 1))) {
    return std::nullopt;
  }
  return std::pair{inner.substr(0, open), index};
}

double distance(double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  return std::sqrt(dx * dx + dy * dy);
}

// ---------------------------------------------------------------------------
// Position rule.

struct Member {
  std::string_view name;
  double x;
  double y;
};

using XY = std::pair<double, double>;

struct XYHash {
  size_t operator()(const XY& p) const noexcept {
    return pl_netlist::hash_combine(std::hash<double>{}(p.first), std::hash<double>{}(p.second));
  }
};

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Pairing reaches 1.0 um; grid cells of 2.0 um make the 3x3 block around a
// point hold everything within 1.0 of it even where rounding of the
// coordinate differences puts a partner a hair beyond a cell edge.
constexpr double kLimit = 1.0;
constexpr double kCell = 2.0;

// The layout members of one component for nearest-free queries. Members at
// exactly the same point share a site whose free members form a list in
// layout order: among equally near candidates the earliest wins, which at one
// site is always the list head. Sites hang in per-cell lists; a site whose
// members are all taken is unlinked the next time a query passes it. A query
// costs the sites in its 3x3 cell block, so the rule is linear for layouts
// whose instances are not packed by the thousand into a few micrometres.
class NearestFree {
 public:
  explicit NearestFree(const std::vector<Member>& layout) {
    next_member_.assign(layout.size(), kNone);
    std::unordered_map<XY, uint32_t, XYHash> site_of;
    std::vector<uint32_t> tail;
    for (uint32_t i = 0; i < layout.size(); ++i) {
      const Member& m = layout[i];
      if (!std::isfinite(m.x) || !std::isfinite(m.y)) continue;  // never within the limit
      const XY at{m.x + 0.0, m.y + 0.0};                         // -0.0 and 0.0 are one site
      auto [it, inserted] = site_of.try_emplace(at, static_cast<uint32_t>(head_.size()));
      const uint32_t s = it->second;
      if (inserted) {
        head_.push_back(i);
        tail.push_back(i);
        site_xy_.push_back(at);
        const XY cell = cell_of(at.first, at.second);
        auto [c, fresh] = cells_.try_emplace(cell, s);
        next_site_.push_back(fresh ? kNone : c->second);
        c->second = s;
      } else {
        next_member_[tail[s]] = i;
        tail[s] = i;
      }
    }
  }

  // Takes and returns the nearest free member within the limit of (x, y),
  // the earliest of equally near ones; kNone when there is none.
  uint32_t take(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return kNone;
    const XY c = cell_of(x, y);
    uint32_t best_site = kNone;
    double best_d = 0.0;
    for (double dx : {-1.0, 0.0, 1.0}) {
      for (double dy : {-1.0, 0.0, 1.0}) {
        auto it = cells_.find({c.first + dx, c.second + dy});
        if (it == cells_.end()) continue;
        uint32_t* link = &it->second;
        while (*link != kNone) {
          const uint32_t s = *link;
          if (head_[s] == kNone) {  // exhausted: unlink
            *link = next_site_[s];
            continue;
          }
          const double d = distance(x, y, site_xy_[s].first, site_xy_[s].second);
          if (d <= kLimit &&
              (best_site == kNone || d < best_d || (d == best_d && head_[s] < head_[best_site]))) {
            best_site = s;
            best_d = d;
          }
          link = &next_site_[s];
        }
      }
    }
    if (best_site == kNone) return kNone;
    const uint32_t taken = head_[best_site];
    head_[best_site] = next_member_[taken];
    return taken;
  }

 private:
  static XY cell_of(double x, double y) {
    return {std::floor(x / kCell) + 0.0, std::floor(y / kCell) + 0.0};
  }

  std::vector<uint32_t> next_member_;  // next member at the same site, layout order
  std::vector<uint32_t> head_;         // per site: its first free member
  std::vector<uint32_t> next_site_;    // per site: the next site of its cell
  std::vector<XY> site_xy_;
  std::unordered_map<XY, uint32_t, XYHash> cells_;  // cell -> first site
};

using ComponentMembers = std::unordered_map<std::string_view, std::vector<Member>>;

// Step one: the position rule, component by component.
void pair_by_position(const ComponentMembers& schematic_groups,
                      const ComponentMembers& layout_groups, InstanceMapping& mapping,
                      std::unordered_set<std::string_view>& mapped_schematic) {
  for (const auto& [component, wanted] : schematic_groups) {
    auto lay = layout_groups.find(component);
    if (lay == layout_groups.end()) continue;
    NearestFree free(lay->second);
    for (const Member& s : wanted) {
      const uint32_t i = free.take(s.x, s.y);
      if (i == kNone) continue;
      mapping.emplace(std::string(lay->second[i].name), std::string(s.name));
      mapped_schematic.insert(s.name);
    }
  }
}

// ---------------------------------------------------------------------------
// Array rule.

struct ArrayMembers {
  std::string_view component;
  std::string_view base;
  std::vector<std::string_view> names;
  std::vector<std::string_view> indices;
};

// Groups keyed (component, base) in order of first appearance.
class ArrayGrouper {
 public:
  void add(std::string_view component, std::string_view base, std::string_view name,
           std::string_view index) {
    key_.assign(component);
    key_.push_back('\0');
    key_.append(base);
    auto [it, inserted] = index_.try_emplace(key_, groups_.size());
    if (inserted) groups_.push_back({component, base, {}, {}});
    groups_[it->second].names.push_back(name);
    groups_[it->second].indices.push_back(index);
  }
  std::vector<ArrayMembers>& groups() { return groups_; }

 private:
  std::string key_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<ArrayMembers> groups_;
};

// Component and the index set as one text: equal texts, equal sets (index
// texts within one group are distinct, since instance names are).
std::string index_set_key(std::string_view component, const std::vector<std::string_view>& idx) {
  std::vector<std::string_view> sorted(idx);
  std::sort(sorted.begin(), sorted.end());
  std::string key(component);
  for (auto s : sorted) {
    key.push_back('\0');
    key.append(s);
  }
  return key;
}

// Layout groups are bucketed by component and index set, so a schematic
// group only sees its candidates. It scans its bucket's free groups for the
// nearest origin and stops at the first at distance 0, which is the first
// free one when the schematic array has no placement; only arrays of one
// shape that are renamed and placed on both sides make the scans add up
// (quadratic in those arrays).
void pair_by_array(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                   const PositionTable& placements, const OriginOf& origin_of,
                   const std::unordered_set<std::string_view>& mapped_schematic,
                   InstanceMapping& mapping) {
  const auto& layout = extraction.netlist;
  ArrayGrouper wanted;
  for (const auto& [name, component] : schematic.instances) {
    if (layout.instances.count(name) || mapped_schematic.count(name)) continue;
    if (auto split = split_array_name(name)) {
      wanted.add(component, split->first, name, split->second);
    }
  }
  if (wanted.groups().empty()) return;

  ArrayGrouper found;
  for (const auto& [name, component] : layout.instances) {
    if (schematic.instances.count(name) || mapping.count(name)) continue;
    if (auto split = split_array_name(name)) {
      found.add(component, split->first, name, split->second);
    }
  }
  std::vector<ArrayGroup> groups;
  groups.reserve(found.groups().size());
  // Layout groups with the same component and index set, in list order.
  std::unordered_map<std::string, std::vector<uint32_t>> buckets;
  for (const auto& g : found.groups()) {
    ArrayGroup out;
    for (size_t i = 0; i < g.names.size(); ++i) {
      out.members.emplace_back(g.names[i]);
      out.indices.emplace_back(g.indices[i]);
      if (g.indices[i] == "0.0" && !out.origin) {
        if (auto p = origin_of(out.members.back())) out.origin = *p;
      }
    }
    buckets[index_set_key(g.component, g.indices)].push_back(static_cast<uint32_t>(groups.size()));
    groups.push_back(std::move(out));
  }

  std::vector<bool> taken(groups.size(), false);
  for (const auto& g : wanted.groups()) {
    auto bucket = buckets.find(index_set_key(g.component, g.indices));
    if (bucket == buckets.end()) continue;
    std::optional<XY> origin;
    if (auto p = placements.find(std::string(g.base)); p != placements.end()) origin = p->second;
    // The first of the least distant free candidates; taken ones are
    // dropped from the bucket on the way, keeping its order.
    auto& ids = bucket->second;
    uint32_t best = kNone;
    double best_d = 0.0;
    size_t kept = 0;
    size_t next = 0;
    while (next < ids.size()) {
      const uint32_t id = ids[next++];
      if (taken[id]) continue;
      ids[kept++] = id;
      double d = 0.0;
      if (origin && groups[id].origin) {
        d = distance(origin->first, origin->second, groups[id].origin->first,
                     groups[id].origin->second);
        if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
      }
      if (best == kNone || d < best_d) {
        best = id;
        best_d = d;
        if (d == 0.0) break;  // nothing is nearer: the first such candidate wins
      }
    }
    while (next < ids.size()) ids[kept++] = ids[next++];
    ids.resize(kept);
    if (best == kNone) continue;
    taken[best] = true;
    const ArrayGroup& chosen = groups[best];
    std::unordered_map<std::string_view, std::string_view> by_index;
    for (size_t i = 0; i < chosen.indices.size(); ++i) {
      by_index.try_emplace(chosen.indices[i], chosen.members[i]);
    }
    for (size_t i = 0; i < g.names.size(); ++i) {
      auto m = by_index.find(g.indices[i]);
      if (m != by_index.end()) mapping[std::string(m->second)] = std::string(g.names[i]);
    }
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_array_base(std::string_view name) {
  auto split = split_array_name(name);
  if (!split) return std::nullopt;
  return std::pair{std::string(split->first), std::string(split->second)};
}

InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic,
                                       const ExtractionResult& extraction,
                                       const PositionTable& placements,
                                       const OriginOf& nested_placement) {
  const auto& layout = extraction.netlist;
  const OriginOf origin_of = [&extraction](std::string_view name) {
    return extraction.instance_origin(name);
  };
  // Names are looked up in the other side's table in row order.
  auto name_in = [](const ExtractedNetlist& n) {
    return [&n](size_t row) -> std::string_view { return n.instances.nth(row)->first; };
  };
  ComponentMembers schematic_groups;
  {
    const std::vector<uint32_t> in_layout =
        layout.instances.rows_of(schematic.instances.size(), name_in(schematic));
    size_t row = 0;
    for (const auto& [name, component] : schematic.instances) {
      if (in_layout[row++] != tessik_netlist::InstanceTable::kNoRow) continue;
      std::optional<XY> at;
      if (auto p = placements.find(name); p != placements.end()) {
        at = p->second;
      } else if (nested_placement && name.find('~') != std::string::npos) {
        at = nested_placement(name);
      }
      if (!at) continue;
      schematic_groups[component].push_back({name, at->first, at->second});
    }
  }
  InstanceMapping mapping;
  if (schematic_groups.empty()) return mapping;

  // Layout members of components no schematic member asks for can never pair.
  ComponentMembers layout_groups;
  {
    const std::vector<uint32_t> in_schematic =
        schematic.instances.rows_of(layout.instances.size(), name_in(layout));
    size_t row = 0;
    for (const auto& [name, component] : layout.instances) {
      if (in_schematic[row++] != tessik_netlist::InstanceTable::kNoRow ||
          !schematic_groups.count(component)) {
        continue;
      }
      auto p = origin_of(name);
      if (!p) continue;
      layout_groups[component].push_back({name, p->first, p->second});
    }
  }
  std::unordered_set<std::string_view> mapped_schematic;
  pair_by_position(schematic_groups, layout_groups, mapping, mapped_schematic);
  pair_by_array(schematic, extraction, placements, origin_of, mapped_schematic, mapping);
  return mapping;
}

void remap_extraction(ExtractionResult& extraction, const InstanceMapping& mapping) {
  auto renamed = [&mapping](const std::string& name) -> const std::string* {
    auto it = mapping.find(name);
    return it == mapping.end() ? nullptr : &it->second;
  };
  auto rename = [&](std::string& name) {
    if (const std::string* to = renamed(name)) name = *to;
  };
  auto& nl = extraction.netlist;

  decltype(nl.instances) instances;
  instances.reserve(nl.instances.size());
  // Rows move when renamed keys collide: the net ends' rows follow.
  std::vector<uint32_t> row_of(nl.instances.size());
  size_t old_row = 0;
  for (const auto& [name, component] : nl.instances) {
    const std::string* to = renamed(name);
    const auto [it, inserted] = instances.insert_or_assign(to ? *to : name, component);
    row_of[old_row++] = static_cast<uint32_t>(it - instances.begin());
  }
  nl.instances = std::move(instances);
  for (uint32_t& row : extraction.net_rows) {
    if (row < row_of.size()) row = row_of[row];
  }
  // Origins follow their rows; of colliding rows the later one's stays, as
  // its component does.
  if (!extraction.instance_origins.empty()) {
    std::vector<std::pair<double, double>> origins(nl.instances.size());
    const size_t rows = std::min(row_of.size(), extraction.instance_origins.size());
    for (size_t r = 0; r < rows; ++r) origins[row_of[r]] = extraction.instance_origins[r];
    extraction.instance_origins = std::move(origins);
  }

  for (auto& net : nl.nets) {
    rename(net.p1.instance);
    rename(net.p2.instance);
  }

  // A renamed key that meets one that kept its name takes its place.
  extraction.port_positions.rename_instances(
      [&mapping](std::string_view name) -> const std::string* {
        auto it = mapping.find(std::string(name));
        return it == mapping.end() ? nullptr : &it->second;
      });
  for (auto& p : extraction.open_ports) rename(p.instance);
  for (auto it = nl.ports.begin(); it != nl.ports.end(); ++it) rename(it.value().instance);
}

}  // namespace tessik_core::lvs
