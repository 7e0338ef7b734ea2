// Port placement: leaves become instance rows and placed ports; once the
// nets are known, the top cell's ports pick their placed ports and the rest
// are open.
#include "core/extract/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/hash.h"

namespace tessik_core::netlist::extractor {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Where a raw port lands: micrometres and degrees.
struct Landing {
  double x;
  double y;
  double rotation;
};

// One raw port under `t`, whose cosine and sine are given.
Landing land(const gds::RawPort& rp, const gds::PlacementTransform& t, double c, double s,
             double dbu) {
  const auto [x, y] = t.place(rp.x, rp.y, c, s);
  return {static_cast<double>(x) * dbu, static_cast<double>(y) * dbu,
          t.direction(static_cast<double>(rp.rotation))};
}

Port as_port(const gds::RawPort& rp, const Landing& at, double dbu) {
  Port p;
  if (rp.width) p.width = static_cast<double>(*rp.width) * dbu;
  p.name = rp.name;
  p.port_type = rp.port_type;
  p.x = at.x;
  p.y = at.y;
  p.rotation = at.rotation;
  return p;
}

}  // namespace

std::vector<Port> transform_ports(const std::vector<gds::RawPort>& raw,
                                  const gds::PlacementTransform& t, double dbu) {
  const double c = std::cos(t.rotation * gds::kDegToRad);
  const double s = std::sin(t.rotation * gds::kDegToRad);
  std::vector<Port> out;
  out.reserve(raw.size());
  for (const auto& rp : raw) out.push_back(as_port(rp, land(rp, t, c, s, dbu), dbu));
  return out;
}

bool place_instances(const Walk& walk, bool keep, double dbu, ExtractionResult& out,
                     std::vector<uint32_t>& position, bool& duplicate_keys) {
  auto& instances = out.netlist.instances;
  instances.reserve(walk.leaves.size());
  position.reserve(walk.leaves.size());
  if (keep) out.instance_origins.reserve(walk.leaves.size());
  // Each name is hashed a few leaves ahead, so that its slot in the table is
  // on its way from memory by the time the leaf is added.
  const auto name_of = [&walk](size_t k) { return walk.leaves[k].name; };
  instances.for_each_hashed(walk.leaves.size(), name_of, [&](size_t k, uint64_t h) {
    const Leaf& leaf = walk.leaves[k];
    auto [it, inserted] = instances.insert_or_assign_hashed(std::string(leaf.name),
                                                            std::string(leaf.info->component), h);
    position.push_back(static_cast<uint32_t>(it - instances.begin()));
    if (!inserted && leaf.info->ports) duplicate_keys = true;
    if (!keep) return;
    const std::pair<double, double> origin{static_cast<double>(leaf.t.tx) * dbu,
                                           static_cast<double>(leaf.t.ty) * dbu};
    if (inserted) {
      out.instance_origins.push_back(origin);
    } else {
      out.instance_origins[position.back()] = origin;
    }
  });
  return instances.size() < walk.leaves.size();
}

void place_ports(const Walk& walk, double dbu, std::vector<PortRec>& recs, bool& duplicate_keys) {
  recs.reserve(walk.ports);
  double angle = 0.0, c = 1.0, s = 0.0;
  for (size_t k = 0; k < walk.leaves.size(); ++k) {
    const Leaf& leaf = walk.leaves[k];
    if (!leaf.info->ports) continue;
    if (leaf.info->duplicate_port_names) duplicate_keys = true;
    if (leaf.t.rotation != angle) {  // most placements share a handful of angles
      angle = leaf.t.rotation;
      c = std::cos(angle * gds::kDegToRad);
      s = std::sin(angle * gds::kDegToRad);
    }
    for (const gds::RawPort& rp : *leaf.info->ports) {
      const Landing at = land(rp, leaf.t, c, s, dbu);
      recs.push_back({static_cast<uint32_t>(k), &rp, at.x, at.y, at.rotation});
    }
  }
}

void record_port_positions(const std::vector<PortRec>& recs,
                           const tessik_netlist::InstanceTable& instances, double dbu,
                           types::PortPositions& out) {
  constexpr uint32_t kNoId = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> id_of_row(instances.size(), kNoId);
  size_t rows = 0, bytes = 0;
  for (const PortRec& r : recs) {
    if (id_of_row[r.inst] != kNoId) continue;
    id_of_row[r.inst] = 0;
    ++rows;
    bytes += instances.nth(r.inst)->first.size();
  }
  out.reserve(recs.size(), rows, bytes);
  std::fill(id_of_row.begin(), id_of_row.end(), kNoId);
  // Name, type and width ids of each raw port, interned once.
  struct Ids {
    uint32_t name, type, width;
  };
  std::unordered_map<const gds::RawPort*, Ids> ids_of;
  const gds::RawPort* last = nullptr;
  Ids ids{};
  for (const PortRec& r : recs) {
    uint32_t& id = id_of_row[r.inst];
    if (id == kNoId) id = out.add_instance(instances.nth(r.inst)->first);
    if (r.raw != last) {
      auto [it, fresh] = ids_of.try_emplace(r.raw);
      if (fresh) {
        std::optional<double> width;
        if (r.raw->width) width = static_cast<double>(*r.raw->width) * dbu;
        it->second = {out.name_id(r.raw->name), out.type_id(r.raw->port_type), out.width_id(width)};
      }
      ids = it->second;
      last = r.raw;
    }
    // Keys may repeat only under duplicate names; the caller merges them.
    out.append(id, ids.name, ids.type, ids.width, r.x, r.y, r.rotation);
  }
}

UsedPorts::UsedPorts(const std::vector<PortRec>& recs, bool by_name)
    : recs_(recs), by_name_(by_name) {
  if (!by_name_) marks_.assign(recs.size(), 0);
}

void UsedPorts::add(uint32_t i) {
  if (by_name_) {
    keys_.emplace(recs_[i].inst, recs_[i].raw->name);
  } else {
    marks_[i] = 1;
  }
}

bool UsedPorts::contains(uint32_t i) const {
  return by_name_ ? keys_.count({recs_[i].inst, recs_[i].raw->name}) > 0 : marks_[i] != 0;
}

size_t UsedPorts::KeyHash::operator()(
    const std::pair<uint32_t, std::string_view>& k) const noexcept {
  return pl_netlist::hash_combine(std::hash<std::string_view>{}(k.second), k.first);
}

std::vector<uint32_t> find_top_ports(
    const std::vector<gds::RawPort>& top_raw, const std::vector<PortRec>& recs,
    const PortIndex& index, double dbu, const UsedPorts& connected, int64_t tolerance,
    const PortNames& names, tsl::ordered_map<std::string, pl_netlist::InstancePort>& table) {
  std::vector<uint32_t> choices;  // per table row
  if (tolerance < 0) return choices;
  std::vector<uint32_t> cand;
  for (const auto& t : top_raw) {
    const double x = static_cast<double>(t.x) * dbu;
    const double y = static_cast<double>(t.y) * dbu;
    cand.clear();
    index.candidates(gds::round_to_i64(x * 1000.0), gds::round_to_i64(y * 1000.0), cand);
    uint32_t chosen = kNone;
    for (uint32_t j : cand) {
      if (!in_window(x, y, recs[j].x, recs[j].y, tolerance) || connected.contains(j)) continue;
      chosen = j;
    }
    if (chosen == kNone) continue;
    const auto [it, inserted] = table.insert_or_assign(t.name, names(chosen));
    if (inserted) {
      choices.push_back(chosen);
    } else {
      choices[static_cast<size_t>(it - table.begin())] = chosen;
    }
  }
  return choices;
}

// A replaced choice is not marked: the port it named stays open unless
// something else uses it. Marking the surviving choices marks exactly the
// table's values, since in mark mode a pair names one placed port and in
// name mode marking is by pair.
std::vector<pl_netlist::InstancePort> find_open_ports(const std::vector<PortRec>& recs,
                                                      const std::vector<uint32_t>& top_choices,
                                                      UsedPorts& used, const PortNames& names) {
  for (uint32_t j : top_choices) used.add(j);
  std::vector<pl_netlist::InstancePort> open;
  for (uint32_t i = 0; i < recs.size(); ++i) {
    if (!used.contains(i)) open.push_back(names(i));
  }
  return open;
}

}  // namespace tessik_core::netlist::extractor
