// The hierarchy walk with an explicit stack, so deep hierarchies cannot
// overflow the call stack.
#include "core/extract/walker.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/saturating.h"
#include "core/gds/metadata.h"

namespace tessik_core::netlist::extractor {

namespace {

class Walker {
 public:
  Walker(const gds::GdsData& gds, const std::unordered_set<std::string>& open,
         const ExtractLimits& limits, Walk& walk)
      : gds_(gds),
        open_(open),
        max_visited_(limits.max_visited_instances),
        max_ports_(std::min(limits.max_placed_ports, kMaxPlacedPorts)),
        walk_(walk) {}

  Status walk_top(const gds::GdsCellData& top) {
    const bool opening = !open_.empty();
    // The leaves are counted first, so that their list is made once at its
    // size: growing a list of millions by doubling touches three times its
    // room. A count past a limit is left to the walk to report.
    if (const auto count = opening ? count_top(top) : std::nullopt;
        count && count->visited <= max_visited_ && count->ports <= max_ports_) {
      walk_.leaves.reserve(std::min<uint64_t>(count->leaves, kMaxLeafReserve));
    } else {
      walk_.leaves.reserve(top.instances.size());
    }
    for (const gds::CellInstance& q : top.instances) {
      if (Status s = count_visit(); !s) return s;
      const gds::PlacementTransform t{q.x, q.y, q.rotation, q.mirrored};
      const CellInfo& info = cell_info(q.cell_name);
      if (opening && open_.count(info.component)) {
        if (Status s = extract_cell_recursive(q.cell_name, q.name, t); !s) return s;
      } else {
        const std::string_view name = walk_.own_names ? walk_.names.add(q.name) : q.name;
        if (Status s = add_leaf(name, info, t); !s) return s;
      }
    }
    return ok_status();
  }

 private:
  struct Frame {
    const gds::GdsCellData* cell;
    std::string prefix;
    gds::PlacementTransform t;
    size_t next = 0;
  };

  // What walking an opened cell (or the top) yields: instances visited,
  // leaves and their placed ports; sums saturate.
  struct Count {
    uint64_t visited = 0;
    uint64_t leaves = 0;
    uint64_t ports = 0;

    void add(const Count& c) {
      visited = saturating_add(visited, c.visited);
      leaves = saturating_add(leaves, c.leaves);
      ports = saturating_add(ports, c.ports);
    }
  };

  // Reserving beyond this many leaves waits for the walk to get there.
  static constexpr uint64_t kMaxLeafReserve = uint64_t{1} << 24;

  // The walk of `top` counted over the distinct opened cells, each once,
  // bottom up, with an explicit stack; nothing when the opened cells place
  // each other (or the top) in a cycle, which the walk reports. An
  // instance's cell is looked up once per run of instances of one cell.
  std::optional<Count> count_top(const gds::GdsCellData& top) {
    struct Open {
      const gds::GdsCellData* cell;
      size_t next = 0;
      Count count{};
      std::string_view last_name{};
      const CellInfo* last_info = nullptr;
      bool last_opened = false;
    };
    std::unordered_map<const gds::GdsCellData*, Count> done;
    std::unordered_set<const gds::GdsCellData*> on_stack{&top};
    std::vector<Open> stack{{&top}};
    while (true) {
      Open& f = stack.back();
      if (f.next == f.cell->instances.size()) {
        const Count c = f.count;
        done.emplace(f.cell, c);
        on_stack.erase(f.cell);
        stack.pop_back();
        if (stack.empty()) return c;
        stack.back().count.add(c);
        continue;
      }
      const gds::CellInstance& p = f.cell->instances[f.next++];
      f.count.visited = saturating_add(f.count.visited, 1);
      if (!f.last_info || p.cell_name != f.last_name) {
        f.last_name = p.cell_name;
        f.last_info = &cell_info(p.cell_name);
        f.last_opened = open_.count(f.last_info->component) > 0;
      }
      if (!f.last_opened) {
        f.count.leaves = saturating_add(f.count.leaves, 1);
        const CellInfo& info = *f.last_info;
        f.count.ports = saturating_add(f.count.ports, info.ports ? info.ports->size() : 0);
        continue;
      }
      const gds::GdsCellData* sub = gds_.get_cell(p.cell_name);
      if (!sub) continue;
      if (auto it = done.find(sub); it != done.end()) {
        f.count.add(it->second);
        continue;
      }
      if (!on_stack.insert(sub).second) return std::nullopt;
      stack.push_back({sub});  // invalidates f
    }
  }

  const CellInfo& cell_info(std::string_view cell_name) {
    auto it = walk_.cells.find(cell_name);
    if (it != walk_.cells.end()) return it->second;
    CellInfo info;
    info.component = gds::simplify_cell_name(cell_name);
    info.ports = gds_.get_cell_ports(cell_name);
    if (info.ports) {
      std::unordered_set<std::string_view> names;
      for (const auto& p : *info.ports) {
        if (!names.insert(p.name).second) info.duplicate_port_names = true;
      }
    }
    return walk_.cells.emplace(std::string(cell_name), std::move(info)).first->second;
  }

  // Opens one instance; a cell that places itself (directly or through
  // others) is reported instead of looping.
  Status extract_cell_recursive(std::string_view cell_name, std::string_view prefix,
                                const gds::PlacementTransform& t) {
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
      const gds::PlacementTransform child = f.t.then(p);
      const CellInfo& info = cell_info(p.cell_name);
      if (!open_.count(info.component)) {
        if (Status s = add_leaf(walk_.names.add(name), info, child); !s) return s;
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
    if (++visited_ > max_visited_) {
      return TessikError::gds("the hierarchy expands to more than " + std::to_string(max_visited_) +
                              " instances");
    }
    return ok_status();
  }

  Status add_leaf(std::string_view name, const CellInfo& info, const gds::PlacementTransform& t) {
    const size_t ports = info.ports ? info.ports->size() : 0;
    if (ports > max_ports_ - walk_.ports) {
      return TessikError::gds("the layout places more than " + std::to_string(max_ports_) +
                              " ports");
    }
    walk_.ports += ports;
    walk_.leaves.push_back({name, &info, t});
    return ok_status();
  }

  const gds::GdsData& gds_;
  const std::unordered_set<std::string>& open_;
  const size_t max_visited_;
  const size_t max_ports_;
  Walk& walk_;
  size_t visited_ = 0;
};

}  // namespace

Status walk_hierarchy(const gds::GdsData& gds, const gds::GdsCellData& top,
                      const std::unordered_set<std::string>& open, const ExtractLimits& limits,
                      Walk& walk) {
  Status walked = Walker(gds, open, limits, walk).walk_top(top);
  // Growth by doubling leaves up to half the room unused, for as long as
  // the extraction runs.
  if (walked) walk.leaves.shrink_to_fit();
  return walked;
}

}  // namespace tessik_core::netlist::extractor
