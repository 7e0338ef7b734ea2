// Times the extraction's phases on one layout: loading the file, walking the
// hierarchy, placing instances and ports (with the index), matching, building
// the records, and writing YAML.
// Prints one JSON line.
//
//   bench_extract chip.gds [tolerance_nm] [open_component ...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "core/extract/extract_options.h"
#include "core/gds/gds_data.h"

namespace {

// Wall time since t0 in seconds, read from the steady clock so that changes to the system clock
// during a run cannot distort a phase's time.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ru_maxrss is the peak resident size of the process so far, in kilobytes on Linux. It never
// decreases, so a reading taken after a phase bounds everything up to that phase.
long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_extract GDS [TOLERANCE_NM] [OPEN_COMPONENT...]\n");
    return 2;
  }
  const std::string path = argv[1];
  // The tolerance defaults to 1 when it is not given. std::stoll throws on text that is not a
  // number, which ends the program.
  const int64_t tolerance = argc > 2 ? std::stoll(argv[2]) : 1;
  std::unordered_set<std::string> open;
  for (int i = 3; i < argc; ++i) open.insert(argv[i]);

  auto t0 = std::chrono::steady_clock::now();
  auto gds = tessik_core::gds::GdsData::load(path);
  double load_s = seconds_since(t0);
  if (!gds) {
    std::fprintf(stderr, "%s\n", gds.error().message().c_str());
    return 1;
  }
  // This reading is taken before extraction, so load_peak_mb covers loading alone. The reading in
  // the final line covers the whole run.
  long load_rss = peak_rss_kb();

  namespace ex = tessik_core::netlist::extractor;
  ex::ExtractPhases phases;
  t0 = std::chrono::steady_clock::now();
  // The layout is moved into the extraction. The fourth argument is true only when at least one
  // open component was named on the command line.
  auto result = ex::extract_loaded(std::move(gds).value(), tolerance, open, !open.empty(),
                                   ex::ExtractOptions{.phases = &phases});
  double extract_s = seconds_since(t0);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }

  t0 = std::chrono::steady_clock::now();
  auto text = tessik_core::netlist::output::to_yaml(result->netlist);
  double yaml_s = seconds_since(t0);

  // walk, place, match and records are filled by extract_loaded through the pointer in the
  // options. yaml_bytes is 0 when to_yaml failed. Both memory figures are kilobytes divided by
  // 1024.
  std::printf(
      "{\"instances\": %zu, \"nets\": %zu, \"load_s\": %.4f, \"extract_s\": %.4f, "
      "\"walk_s\": %.4f, \"place_s\": %.4f, \"match_s\": %.4f, \"records_s\": %.4f, "
      "\"yaml_s\": %.4f, \"yaml_bytes\": %zu, \"load_peak_mb\": %.1f, \"peak_mb\": %.1f}\n",
      result->netlist.instances.size(), result->netlist.nets.size(), load_s, extract_s, phases.walk,
      phases.place, phases.match, phases.records, yaml_s, text ? text->size() : 0,
      load_rss / 1024.0, peak_rss_kb() / 1024.0);
  return 0;
}
