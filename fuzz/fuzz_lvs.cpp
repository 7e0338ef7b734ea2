// libFuzzer target: the whole `lvs` road on a small chip. The input is
//   flags byte | count byte | count x 4 layout edit bytes | schematic text
// The layout is a valid four-instance chip (a waveguide into a splitter, two
// waveguides out) changed by the edits (instances added, moved, turned or
// dropped, bare shapes drawn); the schematic text is written as the chip's
// schematic file. Both are written to files and checked with the settings
// the flags choose (short layers, connected layers, equivalent ports auto,
// pins, tolerance; the count byte's quotient by 17 turns on explanations,
// the width check and forgiving schematic opens), then the three reports
// are made. The splitter's outputs are narrower than the waveguides, so the
// width check has work.
//
// Properties: nothing crashes; a run fails only with the layout's error
// (the layout here always loads); `ok` holds exactly when the error lists
// are empty and the report's error_count is their total; width errors only
// when checked, near ports only when explained (at most three, none of the
// open error's own); every report
// text is valid UTF-8 and the JSON one parses; the lyrdb text passes the
// report filters unchanged when every item is kept; and the `lvs` operation,
// given the same schematic and settings, returns the same counts and text.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/operations.h"
#include "core/config/config.h"
#include "core/lvs/explain.h"
#include "core/lvs/report.h"
#include "core/lvs/runner/lvs.h"
#include "core/lvs/runner/schematic.h"
#include "gds_writer.h"
#include "rdb/filter.h"
#include "rdb/report_database.h"
#include "support/fuzz_seeds.h"
#include "support/schematic_bounds.h"

namespace fs = std::filesystem;
namespace lvs = tessik_core::lvs;
namespace runner = tessik_core::lvs::runner;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;

namespace {

// Schematic leaves beyond which an input only exercises loading: mapping
// and comparison of thousands of instances cost too much per run here.
constexpr uint64_t kMaxLeaves = 256;
constexpr size_t kMaxEdits = 16;

struct Flags {
  bool short_layers, connected_layers, equivalent_auto, use_pins;
  int64_t tolerance;
  tessik_cli::LvsOutputFormat format;
};

Flags decode_flags(uint8_t b) {
  static constexpr int64_t kTolerances[] = {1, 0, 5, 1000};
  static constexpr tessik_cli::LvsOutputFormat kFormats[] = {
      tessik_cli::LvsOutputFormat::lyrdb, tessik_cli::LvsOutputFormat::yaml,
      tessik_cli::LvsOutputFormat::json, tessik_cli::LvsOutputFormat::lyrdb};
  return {
      (b & 1) != 0,          (b & 2) != 0, (b & 4) != 0, (b & 8) == 0, kTolerances[(b >> 4) & 3],
      kFormats[(b >> 6) & 3]};
}

struct Placed {
  std::string name;
  std::string cell;
  int32_t x, y;
  double angle = 0;
  bool mirror = false;
  bool dropped = false;
};

struct Rect {
  int16_t layer;
  int32_t x0, y0, x1, y1;
};

// The valid chip: in -> w1 -> m1 -> (w2, w3) -> out1, out2.
std::vector<Placed> base_chip() {
  return {{"w1", "wg", 0, 0},
          {"m1", "mmi", 10000, 0},
          {"w2", "wg", 12000, 500},
          {"w3", "wg", 12000, -500}};
}

int32_t grid(uint8_t b) { return (static_cast<int32_t>(b) - 128) * 250; }

// Four bytes per edit: what, then three operands. Coordinates lie on a
// 250 nm grid so that ports meet (and shapes overlap) often.
void apply_edit(const uint8_t* e, std::vector<Placed>& placed, std::vector<Rect>& rects) {
  static const char* const kCells[] = {"wg", "mmi", "pad"};
  static const char* const kNames[] = {"w1", "m1", "w2", "w3", "x", "y", "pad_1", "w1"};
  const size_t base = e[1] % 4;
  switch (e[0] % 5) {
    case 0:
      placed.push_back({kNames[e[1] & 7], kCells[(e[1] >> 3) % 3], grid(e[2]), grid(e[3])});
      break;
    case 1:
      placed[base].angle = 90.0 * ((e[2] >> 1) & 3);
      placed[base].mirror = (e[2] & 1) != 0;
      break;
    case 2:
      rects.push_back({static_cast<int16_t>(1 + e[1] % 3), grid(e[2]), grid(e[3]),
                       grid(e[2]) + 50 * (1 + (e[1] >> 2)), grid(e[3]) + 50 * (1 + (e[1] >> 4))});
      break;
    case 3:
      placed[base].dropped = true;
      break;
    case 4:
      placed[base].x += grid(e[2]) / 50;
      placed[base].y += grid(e[3]) / 50;
      break;
  }
}

std::string layout_bytes(const std::vector<Placed>& placed, const std::vector<Rect>& rects) {
  GdsWriter w;
  w.begin_cell("wg");
  w.rect(1, 0, 0, -250, 10000, 250);
  w.end_cell();
  w.begin_cell("mmi");
  w.rect(1, 0, 0, -1000, 2000, 1000);
  w.rect(2, 0, 500, -250, 1500, 250);
  w.end_cell();
  w.begin_cell("pad");
  w.rect(2, 0, 0, 0, 1000, 1000);
  w.end_cell();
  w.begin_cell("chip");
  for (const Placed& p : placed) {
    if (p.dropped) continue;
    w.sref(p.cell, p.x, p.y, {.angle = p.angle, .mirror = p.mirror, .name = p.name});
  }
  for (const Rect& r : rects) w.rect(r.layer, 0, r.x0, r.y0, r.x1, r.y1);
  w.end_cell();
  const CellMeta wg{
      .cell = "wg",
      .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180, .cross_section = "w"},
                {.name = "o2", .x = 10000, .y = 0, .rotation = 0, .cross_section = "w"}},
      .cross_sections = {{"w", 500}}};
  const CellMeta mmi{
      .cell = "mmi",
      .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180, .cross_section = "w"},
                {.name = "o2", .x = 2000, .y = 500, .rotation = 0, .cross_section = "n"},
                {.name = "o3", .x = 2000, .y = -500, .rotation = 0, .cross_section = "n"}},
      .pins = {{.name = "out", .ports = {1, 2}}},
      .cross_sections = {{"w", 500}, {"n", 450}}};
  const CellMeta chip{.cell = "chip",
                      .ports = {{.name = "in", .x = 0, .y = 0, .rotation = 180},
                                {.name = "out1", .x = 22000, .y = 500, .rotation = 0},
                                {.name = "out2", .x = 22000, .y = -500, .rotation = 0}}};
  w.context_info({wg, mmi, chip});
  return w.finish();
}

constexpr const char* kSchematic = R"(chip:
  instances:
    w1: wg
    m1: mmi
    w2: {component: wg, settings: {length: 10}}
    w3: wg
  connections:
    w1,o2: m1,o1
    m1,o2: w2,o1
    m1,o3: w3,o1
  ports:
    in: w1,o1
    out1: w2,o2
    out2: w3,o2
  placements:
    w1: {x: 0, y: 0}
    m1: {x: 10, y: 0}
    w2: {x: 12, y: 0.5}
    w3: {x: 12, y: -0.5}
)";

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tessik_fuzz_lvs_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) fuzz_fail();
    return fs::path(tmpl);
  }();
  return dir;
}

void write_or_fail(const fs::path& path, std::string_view bytes) {
  if (!GdsWriter::write_file(path.string(), bytes)) fuzz_fail();
}

void check_text(const tessik_core::Result<std::string>& text) {
  if (!text.ok() || !pl_netlist::is_valid_utf8(*text)) fuzz_fail();
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string no_edits(1, '\0');
  // Flags, then edits: a pad dropped on w2 (a short on layer 2 with the
  // splitter when short layers are on), w3 turned, m1 moved.
  const std::string edits = std::string("\x07\x03", 2) + std::string("\x00\x36\x80\x80", 4) +
                            std::string("\x01\x03\x02\x00", 4) + std::string("\x04\x01\x90\x80", 4);
  const std::string flat = R"(instances: {w1: wg, m1: mmi}
connections: {'w1,o2': 'm1,o1'}
ports: {in: 'w1,o1', out1: 'm1,o2'}
)";
  const std::string json =
      R"({"chip": {"instances": {"w1": "wg", "m1": "mmi", "w2": "wg", "w3": "wg"},)"
      R"( "connections": {"w1,o2": "m1,o1", "m1,o2": "w2,o1", "m1,o3": "w3,o1"},)"
      R"( "ports": {"in": "w1,o1"}}})";
  const std::string hierarchy = R"(chip:
  instances: {w1: wg, m1: split, w2: wg, w3: wg}
  connections: {'w1,o2': 'm1,o1', 'm1,o2': 'w2,o1', 'm1,o3': 'w3,o1'}
split:
  instances: {s: {component: mmi, array: {columns: 2, rows: 1, column_pitch: 5}}}
  ports: {o1: 's<0.0>,o1', o2: 's<0.0>,o2', o3: 's<1.0>,o3'}
)";
  return {{"clean", std::string(1, '\0') + no_edits + kSchematic},
          {"shorts", std::string("\x0f", 1) + edits + kSchematic},
          {"yaml_report", std::string("\x40", 1) + edits + kSchematic},
          {"json_report", std::string("\x85", 1) + no_edits + json},
          {"flat", std::string("\x20", 1) + no_edits + flat},
          {"hierarchy", std::string("\x06", 1) + edits + hierarchy}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Flags flags = decode_flags(data[0]);
  const bool explain = (data[1] / (kMaxEdits + 1)) % 2 == 1;
  const bool check_widths = (data[1] / (kMaxEdits + 1) / 2) % 2 == 1;
  const bool allow_schematic_opens = (data[1] / (kMaxEdits + 1) / 4) % 2 == 1;
  const size_t edits = std::min<size_t>(data[1] % (kMaxEdits + 1), (size - 2) / 4);
  std::vector<Placed> placed = base_chip();
  std::vector<Rect> rects;
  for (size_t i = 0; i < edits; ++i) apply_edit(data + 2 + 4 * i, placed, rects);
  const std::string_view schematic_text(reinterpret_cast<const char*>(data) + 2 + 4 * edits,
                                        size - 2 - 4 * edits);

  const fs::path layout = work_dir() / "chip.gds";
  const fs::path schematic_file = work_dir() / "chip.pic.yml";
  write_or_fail(layout, layout_bytes(placed, rects));
  write_or_fail(schematic_file, schematic_text);

  auto schematic = runner::load_schematics({{std::nullopt, schematic_file}});
  if (!schematic.ok()) {
    const auto kind = schematic.error().kind;
    if (kind != tessik_core::TessikError::Kind::ParseError &&
        kind != tessik_core::TessikError::Kind::IoError) {
      fuzz_fail();
    }
    if (schematic.error().text.empty()) fuzz_fail();
    return 0;
  }
  if (schematic->empty()) return 0;
  const std::string first = pl_netlist::default_top(*schematic)->first;
  if (schematic_leaves(*schematic, first, kMaxLeaves) > kMaxLeaves ||
      schematic_leaves(*schematic, "chip", kMaxLeaves) > kMaxLeaves) {
    return 0;
  }

  // The operation merges the project file (from the current directory up)
  // under the options; the direct run takes the same merge.
  std::optional<std::vector<lvs::Layer>> short_layers;
  std::optional<std::vector<lvs::LayerPair>> connected_layers;
  if (flags.short_layers) short_layers = std::vector<lvs::Layer>{{1, 0}, {2, 0}};
  if (flags.connected_layers) connected_layers = std::vector<lvs::LayerPair>{{{1, 0}, {2, 0}}};
  lvs::EquivalentPorts equivalent;
  if (flags.equivalent_auto) equivalent.value = lvs::EquivalentPorts::Auto{};
  static const tessik_core::config::TessikConfig project =
      tessik_core::config::TessikConfig::load().config;
  lvs::LvsConfig config =
      project.to_lvs_config(flags.tolerance, short_layers, connected_layers, equivalent,
                            flags.use_pins, std::nullopt, check_widths, explain);
  config.allow_schematic_opens = allow_schematic_opens;

  auto output = runner::run_lvs(*schematic, layout, config);
  if (!output.ok()) fuzz_fail();  // the layout is always well-formed
  const lvs::LvsResult& result = output->result;
  if (result.ok != result.all_empty()) fuzz_fail();
  if (result.widths_checked != check_widths || (!check_widths && !result.width_errors.empty())) {
    fuzz_fail();
  }
  for (const auto& e : result.open_errors) {
    if (e.near.has_value() != explain) fuzz_fail();
    if (!e.near) continue;
    if (e.near->size() > lvs::kMaxNearPorts) fuzz_fail();
    for (const auto& f : *e.near) {
      if (std::find(e.instance_ports.begin(), e.instance_ports.end(), f.port) !=
          e.instance_ports.end()) {
        fuzz_fail();
      }
    }
  }
  for (const auto& e : result.net_errors) {
    if (e.explanation && (!explain || e.kind != lvs::NetError::Kind::MissingInLayout)) fuzz_fail();
  }

  const lvs::LvsReport report = result.to_report();
  const uint64_t total = result.instance_errors.size() + result.net_errors.size() +
                         result.port_errors.size() + result.open_errors.size() +
                         result.short_errors.size() + result.width_errors.size();
  if (report.ok != result.ok || report.error_count != total) fuzz_fail();
  const auto yaml = report.to_yaml();
  const auto json = report.to_json();
  check_text(yaml);
  check_text(json);
  const auto parsed = nlohmann::json::parse(*json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fuzz_fail();

  const auto& placements = output->placements;
  const std::string lyrdb =
      result
          .to_rdb_with_positions(
              output->layout_top_cell.value_or(tessik_cli::report_name(layout.string())),
              &output->extraction.port_positions, placements.empty() ? nullptr : &placements,
              output->shorts_checked)
          .to_lyrdb();
  if (!pl_netlist::is_valid_utf8(lyrdb)) fuzz_fail();
  const auto kept = tessik_rdb::filter_rdb(
      lyrdb, [](std::string_view) { return tessik_rdb::FilterDecision::Keep; });
  if (!kept || *kept != lyrdb) fuzz_fail();

  // The operation, given the schematic already read and every setting, runs
  // the same check and makes the same report.
  tessik_cli::LvsOptions options;
  options.layout = layout.string();
  options.schematic = std::move(schematic).value();
  options.format = flags.format;
  options.tolerance_nm = config.tolerance_nm;
  options.short_layers = config.short_layers;
  options.connected_layers = config.connected_layers;
  options.equivalent_ports = config.equivalent_ports;
  options.use_pins = config.use_pins;
  options.check_widths = config.check_widths;
  options.explain = config.explain;
  options.allow_schematic_opens = config.allow_schematic_opens;
  std::vector<std::string> warnings;
  auto run = tessik_cli::lvs(options, warnings);
  if (!run.ok()) fuzz_fail();
  const tessik_cli::LvsVerdict& v = run->verdict;
  if (v.ok != result.ok || v.instance_errors != result.instance_errors.size() ||
      v.net_errors != result.net_errors.size() || v.port_errors != result.port_errors.size() ||
      v.open_errors != result.open_errors.size() || v.short_errors != result.short_errors.size() ||
      v.width_errors != (check_widths ? std::optional(result.width_errors.size()) : std::nullopt)) {
    fuzz_fail();
  }
  const std::string& expected = flags.format == tessik_cli::LvsOutputFormat::lyrdb  ? lyrdb
                                : flags.format == tessik_cli::LvsOutputFormat::yaml ? *yaml
                                                                                    : *json;
  if (run->report != expected) fuzz_fail();
  for (const std::string& w : warnings) {
    if (!pl_netlist::is_valid_utf8(w)) fuzz_fail();
  }
  return 0;
}
