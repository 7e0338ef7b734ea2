// Times short detection on one layout against the load and extraction it
// follows in an LVS run. The layout is extracted flat (a chip generated with
// chipgen.py --flat); shorts are looked for on the given short layers and
// connected layer pairs. Prints one JSON line with the times, the peak
// memory and the pairs of chains found shorted. With --dump, every short in
// full (chains, ports, through chains, overlap polygons with round-trip
// coordinates) goes to FILE, one JSON line each, in the order found: two
// builds that must agree can be compared byte for byte.
//
//   shorts_run chip.gds [--short L/D ...] [--connected L/D:L/D ...] [--dump FILE]
//
// Without layer options: short layers 1/0 (waveguide) and 49/0 (top metal),
// connected pairs 41/0:44/0 and 44/0:49/0 (metal, via, metal).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/extract/extractor.h"
#include "core/gds/gds_data.h"
#include "core/shorts/short_detection.h"

namespace {

using tessik_core::shapes::Layer;
using tessik_core::shapes::LayerPair;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of this process: on a shared machine the wall clock also
// counts other processes' turns.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

bool parse_layer(const std::string& text, Layer& out) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  try {
    out = {std::stoi(text.substr(0, slash)), std::stoi(text.substr(slash + 1))};
  } catch (...) {
    return false;
  }
  return true;
}

std::string json_text(const std::string& s) {
  std::string out(1, '"');
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: shorts_run GDS [--short L/D ...] [--connected L/D:L/D ...] [--dump FILE]\n");
    return 2;
  }
  const std::string path = argv[1];
  std::vector<Layer> short_layers;
  std::vector<LayerPair> connected;
  std::string dump_path;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    Layer a, b;
    if (opt == "--dump") {
      dump_path = value;
    } else if (opt == "--short" && parse_layer(value, a)) {
      short_layers.push_back(a);
    } else if (opt == "--connected" && value.find(':') != std::string::npos &&
               parse_layer(value.substr(0, value.find(':')), a) &&
               parse_layer(value.substr(value.find(':') + 1), b)) {
      connected.push_back({a, b});
    } else {
      std::fprintf(stderr, "Error: bad option %s %s\n", opt.c_str(), value.c_str());
      return 2;
    }
  }
  if (short_layers.empty() && connected.empty()) {
    short_layers = {{1, 0}, {49, 0}};
    connected = {{{41, 0}, {44, 0}}, {{44, 0}, {49, 0}}};
  }

  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu_seconds();
  auto gds = tessik_core::gds::GdsData::load(path);
  const double load_s = seconds_since(t0);
  const double load_cpu = cpu_seconds() - c0;
  if (!gds) {
    std::fprintf(stderr, "Error: %s\n", gds.error().message().c_str());
    return 1;
  }
  namespace ex = tessik_core::netlist::extractor;
  t0 = std::chrono::steady_clock::now();
  c0 = cpu_seconds();
  auto extraction = ex::extract_loaded(std::move(gds).value(), 1, {}, true);
  const double extract_s = seconds_since(t0);
  const double extract_cpu = cpu_seconds() - c0;
  if (!extraction) {
    std::fprintf(stderr, "Error: %s\n", extraction.error().message().c_str());
    return 1;
  }
  const long before_kb = peak_rss_kb();

  const auto& r = extraction.value();
  const auto component_ports = r.gds.component_ports();
  std::vector<std::string> warnings;
  t0 = std::chrono::steady_clock::now();
  c0 = cpu_seconds();
  const auto shorts =
      tessik_core::shorts::detect_shorts(r.gds, r.netlist, short_layers, connected, 0.1,
                                         r.port_positions, {}, component_ports, {}, &warnings);
  const double shorts_s = seconds_since(t0);
  const double shorts_cpu = cpu_seconds() - c0;

  if (!dump_path.empty()) {
    std::ofstream dump(dump_path);
    auto port_texts = [](const auto& ports) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& p : ports) out.push_back(p.to_string());
      return out;
    };
    for (const auto& s : shorts) {
      nlohmann::json polygons = nlohmann::json::array();
      for (const auto& ring : s.overlap_polygons) {
        nlohmann::json points = nlohmann::json::array();
        for (const auto& [x, y] : ring) points.push_back({x, y});
        polygons.push_back(std::move(points));
      }
      dump << nlohmann::json{{"chain1", s.chain1},
                             {"chain2", s.chain2},
                             {"chain1_ports", port_texts(s.chain1_ports)},
                             {"chain2_ports", port_texts(s.chain2_ports)},
                             {"through_chains", s.through_chains},
                             {"overlap_polygons", polygons}}
                  .dump()
           << '\n';
    }
    if (!dump) {
      std::fprintf(stderr, "Error: cannot write %s\n", dump_path.c_str());
      return 1;
    }
  }

  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& s : shorts) pairs.insert(std::minmax(s.chain1, s.chain2));
  std::string pair_text;
  for (const auto& [a, b] : pairs) {
    if (!pair_text.empty()) pair_text += ", ";
    pair_text += '[';
    pair_text += json_text(a);
    pair_text += ", ";
    pair_text += json_text(b);
    pair_text += ']';
  }
  std::printf(
      "{\"instances\": %zu, \"load_s\": %.3f, \"extract_s\": %.3f, \"shorts_s\": %.3f, "
      "\"load_cpu_s\": %.3f, \"extract_cpu_s\": %.3f, \"shorts_cpu_s\": %.3f, "
      "\"peak_kib_before_shorts\": %ld, \"peak_kib\": %ld, \"shorts\": %zu, \"warnings\": %zu, "
      "\"pairs\": [%s]}\n",
      r.netlist.instances.size(), load_s, extract_s, shorts_s, load_cpu, extract_cpu, shorts_cpu,
      before_kb, peak_rss_kb(), shorts.size(), warnings.size(), pair_text.c_str());
  return 0;
}
