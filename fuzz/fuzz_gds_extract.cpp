// libFuzzer target: a GDS load followed by the extraction, one level deep or
// with every component opened (the last input byte decides). A load or an
// extraction may fail, with a GdsError; when the extraction succeeds, its
// netlist is written as YAML and JSON (every name is text) and each reads back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "core/extract/extractor.h"
#include "core/gds/gds_data.h"
#include "netlist/extracted_netlist.h"
#include "support/gds_seeds.h"

using namespace tessik_core;
using namespace tessik_core::gds;

namespace {

// Expanded instances beyond which an input only exercises the loader. The
// extraction's own limit is far higher, and ports stacked on one point are
// paired in time quadratic in their number: a few thousand instances placed
// on the same spot cost seconds under the sanitizers and would trip the
// smoke run's 10-second limit without teaching anything new.
constexpr uint64_t kMaxVisits = 1 << 11;
// Largest netlist (instances plus nets) taken through its text forms.
constexpr size_t kMaxRoundTrip = 20'000;

// Instances the hierarchy walk visits when `open` components are opened:
// one per placement, plus the visits inside every opened cell. Memoised per
// cell, iterative, saturating; a cell on the current path (a cycle, which the
// extraction reports) adds nothing.
uint64_t visits(const GdsData& d, const std::unordered_set<std::string>& open,
                const GdsCellData& top) {
  std::unordered_map<const GdsCellData*, uint64_t> memo;
  std::unordered_set<const GdsCellData*> on_path;
  struct Frame {
    const GdsCellData* cell;
    size_t next;
    uint64_t sum;
  };
  std::vector<Frame> stack{{&top, 0, 0}};
  on_path.insert(&top);
  uint64_t result = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.cell->instances.size()) {
      const uint64_t total = f.sum;
      memo[f.cell] = total;
      on_path.erase(f.cell);
      stack.pop_back();
      if (stack.empty()) {
        result = total;
      } else {
        stack.back().sum = std::min<uint64_t>(stack.back().sum + total, kMaxVisits + 1);
      }
      continue;
    }
    const CellInstance& inst = f.cell->instances[f.next++];
    f.sum = std::min<uint64_t>(f.sum + 1, kMaxVisits + 1);
    if (!open.count(simplify_cell_name(inst.cell_name))) continue;
    const GdsCellData* sub = d.get_cell(inst.cell_name);
    if (sub == nullptr || on_path.count(sub)) continue;
    if (auto it = memo.find(sub); it != memo.end()) {
      f.sum = std::min<uint64_t>(f.sum + it->second, kMaxVisits + 1);
      continue;
    }
    on_path.insert(sub);
    stack.push_back({sub, 0, 0});  // invalidates f
  }
  return result;
}

// Whether every port reference survives its "instance,port" text form: the
// text splits at the first comma and trims white space from both pieces, so
// an instance name holding a comma, or a name with white space at either
// end, reads back as another name. Such names are legal in a layout; the
// round trip is only asked of the others.
bool text_form_is_exact(const tessik_netlist::ExtractedNetlist& n) {
  auto exact = [](const pl_netlist::InstancePort& p) {
    return p.instance.find(',') == std::string::npos &&
           pl_netlist::trim_unicode(p.instance) == p.instance &&
           pl_netlist::trim_unicode(p.port) == p.port;
  };
  for (const auto& net : n.nets) {
    if (!exact(net.p1) || !exact(net.p2)) return false;
  }
  for (const auto& [name, port] : n.ports) {
    if (!exact(port)) return false;
  }
  return true;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() { return gds_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto loaded = GdsData::load_bytes(bytes);
  if (!loaded.ok() || loaded->library.instance_count() > kMaxVisits) return 0;
  std::unordered_set<std::string> open;
  if (size > 0 && (data[size - 1] & 1) != 0) {
    for (const auto& [name, cell] : loaded->cells) open.insert(simplify_cell_name(name));
  }
  const auto top = loaded->top_cell_name();
  if (top && visits(*loaded, open, *loaded->get_cell(*top)) > kMaxVisits) return 0;

  const int64_t tolerance = size > 1 ? data[size - 2] % 8 : 1;
  auto r = netlist::extractor::extract_loaded(std::move(loaded).value(), tolerance, open, true);
  if (!r.ok()) {
    if (r.error().kind != TessikError::Kind::GdsError &&
        r.error().kind != TessikError::Kind::CellNotFound) {
      fuzz_fail();
    }
    return 0;
  }
  const tessik_netlist::ExtractedNetlist& n = r->netlist;
  // Ports stacked on one point pair up with each other: a few hundred bytes
  // can make a million nets, which the extraction gives in a blink but whose
  // text round trip under the sanitizers would take minutes. Small netlists
  // go round; large ones have been extracted and checked for errors above.
  if (n.nets.size() + n.instances.size() > kMaxRoundTrip) return 0;
  auto yaml = netlist::output::to_yaml(n);
  auto json = netlist::output::to_json(n);
  if (!yaml.ok() || !json.ok()) fuzz_fail();
  if (!text_form_is_exact(n)) return 0;
  auto from_yaml = tessik_netlist::ExtractedNetlist::from_yaml(*yaml);
  auto from_json = tessik_netlist::ExtractedNetlist::from_json(*json);
  if (!from_yaml.ok() || !from_json.ok() || *from_yaml != n || *from_json != n) fuzz_fail();
  return 0;
}
