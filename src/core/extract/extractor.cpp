// The extraction driver: load, walk, place, match, and build the records.
#include "core/extract/extractor.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/interner.h"
#include "base/prefetch.h"
#include "core/extract/extract_options.h"
#include "core/extract/placement.h"
#include "core/parallel.h"

namespace tessik_core::netlist::extractor {

std::optional<types::ExtractionResult::WidthMismatch> width_mismatch(const PortRec& a,
                                                                     const PortRec& b, double dbu) {
  if (!a.raw->width || !b.raw->width) return std::nullopt;
  const double w1 = width_um(*a.raw->width, dbu), w2 = width_um(*b.raw->width, dbu);
  if (!widths_differ(w1, w2)) return std::nullopt;
  return types::ExtractionResult::WidthMismatch{0, w1, w2};
}

Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions, const ExtractOptions& options) {
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  auto lap = [&](double ExtractPhases::* phase) {
    if (!options.phases) return;
    const auto now = Clock::now();
    options.phases->*phase = std::chrono::duration<double>(now - mark).count();
    mark = now;
  };
  std::optional<std::string> top_name = gds.top_cell_name();
  if (!top_name) return TessikError::cell_not_found("No cells found in GDS");
  const gds::GdsCellData* top = gds.get_cell(*top_name);
  if (!top) return TessikError::cell_not_found(*top_name);

  ExtractionResult out;
  Walk walk;  // owns the cell records the leaves point at
  walk.own_names = !options.keep_geometry;
  if (Status walked = walk_hierarchy(gds, *top, open_components, options.limits, walk); !walked) {
    return walked.take_error();
  }
  // The leaves own their names then: nothing points into the layout's cells
  // and library any more.
  if (!options.keep_geometry) gds.drop_geometry();
  lap(&ExtractPhases::walk);

  // The instance table and the placed ports are independent: one thread
  // builds each. The table's many small records are made on this thread,
  // whose allocator holds what the caller freed beside it (the placed ports
  // take one large block wherever they are made).
  const bool parallel = walk.leaves.size() >= options.parallel_leaves;
  std::vector<uint32_t> position;
  std::vector<PortRec> recs;
  bool shared_names = false, duplicate_names = false, duplicate_ports = false;
  run_both(
      parallel, [&] { place_ports(walk, gds.dbu, recs, duplicate_ports); },
      [&] {
        shared_names =
            place_instances(walk, keep_positions, gds.dbu, out, position, duplicate_names);
      });
  // Ports are numbered by instance row, so same-named leaves are one instance.
  if (shared_names) {
    for (PortRec& r : recs) r.inst = position[r.inst];
  }
  // The leaves and their names are copied into the records by now; what
  // follows reads the placed ports and the layout only.
  walk = Walk{};
  std::vector<uint32_t>().swap(position);
  // The index's sort takes room of its own: it comes once the walk is gone.
  PortIndex index = PortIndex::from_positions(
      recs.size(), [&recs](size_t i) { return nm_position(recs[i]); }, tolerance);
  lap(&ExtractPhases::place);
  auto pairs = match(recs, index, tolerance, parallel);
  lap(&ExtractPhases::match);

  // Top ports; then, once the index is gone, the open ports and the net
  // ends here and the port positions beside them: all of them only read
  // the placed ports, and the index and the walk never take room beside
  // the records they make.
  const bool compact = keep_positions && options.compact_nets;
  {
    const PortNames names{out.netlist.instances, recs};
    UsedPorts used(recs, duplicate_names || duplicate_ports);
    for (const auto& [i, j] : pairs) {
      used.add(i);
      used.add(j);
    }
    const auto* top_raw = gds.get_cell_ports(*top_name);
    const std::vector<uint32_t> top_choices =
        top_raw ? find_top_ports(*top_raw, recs, index, gds.dbu, used, tolerance, names,
                                 out.netlist.ports)
                : std::vector<uint32_t>{};
    index = PortIndex{};
    auto record_positions = [&] {
      record_port_positions(recs, out.netlist.instances, gds.dbu, out.port_positions);
      // Repeated keys leave one position each, the last placed.
      if (duplicate_names || duplicate_ports) out.port_positions.merge_duplicates();
    };
    auto open_ports_and_net_ends = [&] {
      out.open_ports = find_open_ports(recs, top_choices, used, names);
      // Each net end's row (compact nets add its port-name id: the names
      // come from a handful of cells).
      pl_netlist::Interner<std::string_view> port_ids;
      out.net_rows.reserve(2 * pairs.size());
      if (compact) out.net_ports.reserve(2 * pairs.size());
      auto add = [&](const PortRec& end) {
        out.net_rows.push_back(end.inst);
        if (!compact) return;
        const uint32_t id = port_ids.intern(end.raw->name);
        if (id == out.port_names.size()) out.port_names.push_back(end.raw->name);
        out.net_ports.push_back(id);
      };
      // Pairs come in order of their first port; the second is asked for
      // a few pairs ahead.
      constexpr size_t kAhead = 8;
      for (size_t k = 0; k < pairs.size(); ++k) {
        if (k + kAhead < pairs.size()) prefetch(&recs[pairs[k + kAhead].second]);
        const PortRec& first = recs[pairs[k].first];
        const PortRec& second = recs[pairs[k].second];
        add(first);
        add(second);
        if (options.check_widths) {
          if (auto m = width_mismatch(first, second, gds.dbu)) {
            m->net = static_cast<uint32_t>(k);
            out.width_mismatches.push_back(*m);
          }
        }
      }
      if (compact) std::vector<std::pair<uint32_t, uint32_t>>().swap(pairs);
    };
    if (keep_positions) run_both(parallel, record_positions, open_ports_and_net_ends);
  }
  if (compact) {
    std::vector<PortRec>().swap(recs);
  } else {
    // The net ends by instance row and raw port, then one net per pair,
    // built in two halves.
    std::vector<std::pair<uint32_t, const gds::RawPort*>> ends(2 * pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
      ends[2 * k] = {recs[pairs[k].first].inst, recs[pairs[k].first].raw};
      ends[2 * k + 1] = {recs[pairs[k].second].inst, recs[pairs[k].second].raw};
    }
    std::vector<std::pair<uint32_t, uint32_t>>().swap(pairs);
    std::vector<PortRec>().swap(recs);
    const auto& instances = out.netlist.instances;
    auto end = [&](size_t e) -> pl_netlist::InstancePort {
      return {instances.nth(ends[e].first)->first, ends[e].second->name};
    };
    auto& nets = out.netlist.nets;
    nets.resize(ends.size() / 2);
    const size_t half = nets.size() / 2;
    auto fill = [&](size_t from, size_t to) {
      for (size_t k = from; k < to; ++k) nets[k] = {end(2 * k), end(2 * k + 1)};
    };
    run_both(parallel, [&] { fill(half, nets.size()); }, [&] { fill(0, half); });
  }

  out.gds = std::move(gds);
  lap(&ExtractPhases::records);
  return out;
}

Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions) {
  return extract_loaded(std::move(gds), tolerance, open_components, keep_positions,
                        ExtractOptions{});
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

namespace tessik_core::netlist::types {

std::optional<std::pair<double, double>> ExtractionResult::instance_origin(
    std::string_view name) const {
  const size_t row = netlist.instances.row_of(name);
  if (row >= instance_origins.size()) return std::nullopt;  // npos among them
  return instance_origins[row];
}

void ExtractionResult::expand_nets() {
  if (!compact_nets()) return;
  const NetEnds ends(*this);
  netlist.nets.resize(ends.nets());
  for (size_t n = 0; n < ends.nets(); ++n) {
    netlist.nets[n] = {ends.instance_port(2 * n), ends.instance_port(2 * n + 1)};
  }
  std::vector<uint32_t>().swap(net_ports);
  std::vector<std::string>().swap(port_names);
}

}  // namespace tessik_core::netlist::types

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
  auto count = [&](std::string_view inst, const std::vector<std::string>* list) {
    auto used = usage.find(inst);
    const size_t n = instance_port_count(list, used == usage.end() ? 0 : used->second.size());
    if (n != kNoPortCount) counts.try_emplace(std::string(inst), n);
  };
  for (const auto& [inst, component] : netlist.instances) {
    auto it = ports.find(component);
    count(inst, it == ports.end() ? nullptr : &it->second);
  }
  for (const auto& [inst, names] : usage) count(inst, nullptr);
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
