// libFuzzer target: GdsData::load_bytes on arbitrary bytes. A load either
// fails with a GdsError that names a byte offset, or yields data whose every
// view (shapes, properties, ports, pins, top cell, instance names) can be
// walked. The metadata-only load must agree with it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "core/gds/gds_data.h"
#include "support/gds_seeds.h"

using namespace tessik_core::gds;

// Arrays may legitimately expand to millions of instances; loading those costs
// seconds under the sanitizers and teaches the fuzzer nothing new, so such
// inputs stop after the reader (which is what bounds them).
constexpr uint64_t kMaxExpandedInstances = 1 << 16;

std::vector<FuzzSeed> fuzz_seeds() { return gds_seeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto lib = GdsLibrary::parse(bytes);
      lib.ok() && lib->instance_count() > kMaxExpandedInstances) {
    return 0;
  }
  auto r = GdsData::load_bytes(bytes);
  // The metadata load checks the same records: same outcome, same message.
  auto meta = GdsData::load_metadata_bytes(bytes);
  if (meta.ok() != r.ok() || (!r.ok() && meta.error().text != r.error().text)) fuzz_fail();
  if (!r.ok()) {
    if (r.error().kind != tessik_core::TessikError::Kind::GdsError ||
        r.error().text.find("at byte ") == std::string::npos) {
      fuzz_fail();
    }
    return 0;
  }
  if (meta->ports != r->ports || meta->pins != r->pins) fuzz_fail();
  const GdsData& d = *r;
  const GdsLibrary& lib = d.library;
  int64_t sum = 0;
  for (const Structure& s : lib.structures()) {
    // Names are repaired at parse: every later stage sees UTF-8.
    if (!pl_netlist::is_valid_utf8(lib.structure_name(s))) fuzz_fail();
    for (const Element& e : lib.elements(s)) {
      if (!pl_netlist::is_valid_utf8(lib.ref_name(e))) fuzz_fail();
      for (Point p : lib.points(e)) sum += p.x ^ p.y;
      for (Property p : lib.properties(e))
        sum += p.attribute + static_cast<int64_t>(p.value.size());
      sum += static_cast<int64_t>(lib.ref_name(e).size()) + lib.path_params(e).width;
      sum += lib.transform(e).angle > 0.0 ? 1 : 0;  // any double, NaN included
    }
  }
  size_t instances = 0;
  for (const auto& [name, cell] : d.cells) {
    instances += cell.instances.size();
    for (const CellInstance& inst : cell.instances) {
      if (!pl_netlist::is_valid_utf8(inst.name) || !pl_netlist::is_valid_utf8(inst.cell_name)) {
        fuzz_fail();
      }
      sum += static_cast<int64_t>(inst.name.size() + inst.cell_name.size());
      if (!inst.name.empty()) sum += inst.name.back();
    }
  }
  if (instances > lib.instance_count()) fuzz_fail();
  sum += static_cast<int64_t>(d.top_cell_name().value_or("").size());
  sum += static_cast<int64_t>(d.component_ports().size() + d.pin_equivalent_ports().size());
  volatile int64_t sink = sum;
  (void)sink;
  return 0;
}
