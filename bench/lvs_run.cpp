// Runs the LVS engine on one layout and its schematic files and prints the
// result as one JSON document: the verdict, every error in a short text
// form, the stage times and the peak memory. For benchmarks; the `tessik
// lvs` command is the product's front end.
//
//   lvs_run CHIP.gds SCHEMATIC.pic.yml [SCHEMATIC...] [--top NAME] [--tolerance NM]
//           [--short-layer L/D ...] [--connected-layers L/D:L/D ...]
//           [--equivalent-ports auto] [--report PREFIX]
//
// --report writes PREFIX.yaml (the report text) and PREFIX.lyrdb (the
// located report database) after the timed run, so that two builds can be
// compared byte for byte on the same chip.
//
// Exit status: 0 when the run completed (whatever it found), 1 when it
// failed, 2 on a usage error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/lvs/report.h"
#include "core/lvs/runner/lvs.h"
#include "core/lvs/runner/schematic.h"
#include "rdb/report_database.h"

namespace {

namespace lvs = tessik_core::lvs;
using nlohmann::json;

// Peak resident size so far in kilobytes on Linux. Read once at the end, it covers the whole run.
long peak_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The to_string form of a port reference, used for the ports of net errors.
std::string text(const tessik_netlist::InstancePortRef& r) { return r.to_string(); }

// "L/D" as a layer; false when it is not two integers.
bool parse_layer(const std::string& text, lvs::Layer& out) {
  // Splits at the first slash. Both sides must be whole integers: the count of characters stoi
  // used must equal the length of each part, so "1/0x" is rejected. stoi throws on empty,
  // non-numeric or out-of-range text, which becomes false. out may already be assigned when false
  // is returned.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  try {
    size_t used_layer = 0, used_type = 0;
    const std::string layer = text.substr(0, slash), type = text.substr(slash + 1);
    out = {std::stoi(layer, &used_layer), std::stoi(type, &used_type)};
    return used_layer == layer.size() && used_type == type.size();
  } catch (...) {
    return false;
  }
}

// The first two alternatives are tested with get_if. Otherwise std::get reads ComponentMismatch,
// and throws std::bad_variant_access if the variant holds anything else.
json instance_error(const lvs::InstanceError& e) {
  using E = lvs::InstanceError;
  if (const auto* m = std::get_if<E::MissingInLayout>(&e.value)) {
    return {{"kind", "MissingInLayout"}, {"name", m->name}, {"component", m->component}};
  }
  if (const auto* m = std::get_if<E::MissingInSchematic>(&e.value)) {
    return {{"kind", "MissingInSchematic"}, {"name", m->name}, {"component", m->component}};
  }
  const auto& m = std::get<E::ComponentMismatch>(e.value);
  return {{"kind", "ComponentMismatch"},
          {"name", m.name},
          {"schematic_component", m.schematic_component},
          {"layout_component", m.layout_component}};
}

// The same pattern as instance_error: two get_if tests, then std::get for Mismatch. Each port is
// written in its to_string form.
json port_error(const lvs::PortError& e) {
  using E = lvs::PortError;
  if (const auto* m = std::get_if<E::MissingInLayout>(&e.value)) {
    return {{"kind", "MissingInLayout"}, {"name", m->name}, {"port", m->instance_port.to_string()}};
  }
  if (const auto* m = std::get_if<E::MissingInSchematic>(&e.value)) {
    return {
        {"kind", "MissingInSchematic"}, {"name", m->name}, {"port", m->instance_port.to_string()}};
  }
  const auto& m = std::get<E::Mismatch>(e.value);
  return {{"kind", "Mismatch"},
          {"name", m.name},
          {"schematic_port", m.schematic_port.to_string()},
          {"layout_port", m.layout_port.to_string()}};
}

// Every error category's array is present even when empty, so a reader can index any key without
// checking for it first.
json result_json(const lvs::LvsResult& r) {
  json out = {{"ok", r.ok}};
  // The reference binds to the array stored inside out, so each push_back fills out directly.
  // nlohmann's default object is a std::map, which keeps the reference valid as later keys are
  // added.
  json& instances = out["instance_errors"] = json::array();
  for (const auto& e : r.instance_errors) instances.push_back(instance_error(e));
  json& nets = out["net_errors"] = json::array();
  for (const auto& e : r.net_errors) {
    json ports = json::array();
    for (const auto& p : e.ports) ports.push_back(text(p));
    // Any kind other than MissingInLayout is written as MissingInSchematic.
    nets.push_back({{"kind", e.kind == lvs::NetError::Kind::MissingInLayout ? "MissingInLayout"
                                                                            : "MissingInSchematic"},
                    {"ports", ports}});
  }
  json& ports = out["port_errors"] = json::array();
  for (const auto& e : r.port_errors) ports.push_back(port_error(e));
  json& opens = out["open_errors"] = json::array();
  for (const auto& e : r.open_errors) {
    json group = json::array();
    for (const auto& p : e.instance_ports) group.push_back(p.to_string());
    opens.push_back(group);
  }
  json& shorts = out["short_errors"] = json::array();
  for (const auto& s : r.short_errors) {
    json polygons = json::array();
    for (const auto& ring : s.overlap_polygons) {
      json points = json::array();
      // Each ring becomes a list of [x, y] pairs.
      for (const auto& [x, y] : ring) points.push_back({x, y});
      polygons.push_back(std::move(points));
    }
    shorts.push_back({{"chain1", s.chain1},
                      {"chain2", s.chain2},
                      {"through_chains", s.through_chains},
                      {"overlap_polygons", std::move(polygons)}});
  }
  return out;
}

// Binary mode writes the text byte for byte, with no newline translation. The result is the stream
// state after writing.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string gds, report;
  std::vector<lvs::runner::SchematicEntry> schematics;
  lvs::LvsConfig config;
  // An option that takes a value matches only when another argument follows it. Otherwise it falls
  // through to the path cases, so a trailing "--top" becomes the layout path or a schematic.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc) {
      report = argv[++i];
    } else if (arg == "--explain") {
      config.explain = true;
    } else if (arg == "--check-widths") {
      config.check_widths = true;
    } else if ((arg == "--short-layer" || arg == "--connected-layers" ||
                arg == "--equivalent-ports") &&
               i + 1 < argc) {
      const std::string value = argv[++i];
      lvs::Layer a, b;
      // Only used for --connected-layers: "41/0:44/0" splits at the first colon into 41/0 and
      // 44/0.
      const size_t colon = value.find(':');
      if (arg == "--short-layer" && parse_layer(value, a)) {
        config.short_layers.push_back(a);
      } else if (arg == "--connected-layers" && colon != std::string::npos &&
                 parse_layer(value.substr(0, colon), a) &&
                 parse_layer(value.substr(colon + 1), b)) {
        config.connected_layers.push_back({a, b});
      } else if (arg == "--equivalent-ports" && value == "auto") {
        config.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
      } else {
        std::fprintf(stderr, "Error: bad value for %s: %s\n", arg.c_str(), value.c_str());
        return 2;
      }
    } else if ((arg == "--top" || arg == "--tolerance") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--top") {
        config.top_cell = value;
      } else {
        // std::stoll throws on text that is not a number, which ends the program.
        config.tolerance_nm = std::stoll(value);
      }
    } else if (gds.empty()) {
      gds = arg;
    } else {
      schematics.push_back(lvs::runner::parse_named_path(arg));
    }
  }
  if (gds.empty() || schematics.empty()) {
    std::fprintf(stderr,
                 "usage: lvs_run GDS SCHEMATIC [SCHEMATIC...] [--top NAME] [--tolerance NM] "
                 "[--short-layer L/D ...] [--connected-layers L/D:L/D ...] "
                 "[--equivalent-ports auto] [--explain] [--check-widths] [--report PREFIX]\n");
    return 2;
  }

  // Every stage time below, and the total, is measured from this one start.
  const auto t0 = std::chrono::steady_clock::now();
  // The layout is read beside the schematic, as `tessik lvs` reads it.
  auto layout = lvs::runner::read_layout_async(gds);
  // The schematics load on this thread while the layout read runs. load_schematic_s ends when they
  // are done.
  auto schematic = lvs::runner::load_schematics(schematics);
  const double load_schematic_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // get() waits for the layout. load_layout_s is only the wait left after the schematics finished,
  // not the whole read; phases.load is added to it later.
  auto loaded = layout.get();
  const double load_layout_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() -
      load_schematic_s;
  // The schematic's error is checked only after the layout has been collected, so the layout read
  // has finished before any return.
  if (!schematic) {
    std::fprintf(stderr, "Error: %s\n", schematic.error().message().c_str());
    return 1;
  }
  lvs::runner::LvsPhases phases;
  // The layout result is passed on without a check of its own here.
  auto out = lvs::runner::run_lvs(std::move(schematic).value(), std::move(loaded), config, &phases);
  if (!out) {
    std::fprintf(stderr, "Error: %s\n", out.error().message().c_str());
    return 1;
  }
  // Covers loading through run_lvs. Building the JSON and writing the report fall outside it.
  const double total_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  json doc = result_json(out->result);
  // load_layout adds the wait measured here to the loading time run_lvs reports in phases.load.
  doc["phases_s"] = {{"load_schematic", load_schematic_s},
                     {"load_layout", load_layout_s + phases.load},
                     {"prepare_schematic", phases.schematic},
                     {"extract", phases.extract},
                     {"mapping", phases.mapping},
                     {"compare", phases.compare},
                     {"refine", phases.refine},
                     {"shorts", phases.shorts},
                     {"explain", phases.explain},
                     {"total", total_s}};
  doc["warnings"] = out->warnings;
  doc["layout_instances"] = out->extraction.netlist.instances.size();
  doc["schematic_instances"] = out->schematic.instances.size();
  doc["peak_mb"] = peak_rss_kb() / 1024.0;
  std::printf("%s\n", doc.dump(2).c_str());
  // std::_Exit skips flushing stdio buffers. Without this flush the JSON could be lost when stdout
  // is a pipe or a file.
  std::fflush(stdout);
  if (!report.empty()) {
    // The report is built after total_s was taken, so writing it does not change the printed
    // times.
    auto yaml = out->result.to_report().to_yaml();
    if (!yaml) {
      std::fprintf(stderr, "Error: %s\n", yaml.error().message().c_str());
      return 1;
    }
    // Named after the layout file, as `tessik lvs` names it.
    const std::string cell = std::filesystem::path(gds).stem().string();
    // cell is the stem of the layout path, so "chip.gds" gives "chip".
    const std::string rdb =
        out->result.to_rdb_with_positions(cell, &out->extraction.port_positions, &out->placements)
            .to_lyrdb();
    // The .lyrdb file is attempted only when the .yaml write succeeded.
    if (!write_file(report + ".yaml", *yaml) || !write_file(report + ".lyrdb", rdb)) {
      std::fprintf(stderr, "Error: cannot write %s.*\n", report.c_str());
      return 1;
    }
  }
  // The process ends here: handing a million-entry result back to the
  // allocator node by node would cost more than the comparison did.
  std::_Exit(0);
}
