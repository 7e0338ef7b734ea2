// `lvs`: the whole check, from the caller's settings to the report text and
// the verdict counts; and the command line's texts for those settings.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "cli/operations.h"
#include "core/config/config.h"
#include "core/lvs/report.h"
#include "core/lvs/report_html.h"
#include "core/lvs/runner/lvs.h"
#include "rdb/report_database.h"

namespace tessik_cli {

namespace {

namespace lvs_core = tessik_core::lvs;
namespace runner = tessik_core::lvs::runner;
using lvs_core::Layer;
using lvs_core::LayerPair;
using pl_netlist::trim_unicode;

// The error returned when a full report is asked for without a format.
constexpr const char* kLvsFormatMessage = "format must be 'yaml', 'json', 'lyrdb', or 'html'";

// Empty pieces are kept, and the result has at least one piece. Example: "1,,2" gives "1", "",
// "2", and "" gives one empty piece. A text without the separator comes back whole.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// A signed 32-bit decimal number, the whole text, with an optional sign.
std::optional<int32_t> parse_int32(std::string_view text) {
  // Examples: "+7" gives 7 and "-7" gives -7. "+-7", "", "+", "7x" and "2147483648" give none, the
  // last because it is outside the 32-bit range.
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // from_chars takes a '-' itself; a second sign after '+' must not pass.
  if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "layer,datatype", each number trimmed.
std::optional<Layer> parse_layer(std::string_view text) {
  // The text must split into exactly two pieces: " 1 , 0 " gives (1, 0), while "1" and "1,0,0"
  // fail on the count.
  const auto pieces = split(text, ',');
  if (pieces.size() != 2) return std::nullopt;
  const auto layer = parse_int32(trim_unicode(pieces[0]));
  const auto datatype = parse_int32(trim_unicode(pieces[1]));
  if (!layer || !datatype) return std::nullopt;
  return Layer{*layer, *datatype};
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) about "'" + text once
// this is inlined.
std::string in_quotes(std::string_view text) {
  std::string out(1, '\'');
  out.append(text).push_back('\'');
  return out;
}

// Layers are written as "layer/datatype" joined by ", ", or "none" when the list is empty; {(1,0),
// (2,0)} gives "1/0, 2/0".
std::string layers_text(const std::vector<Layer>& layers) {
  std::string text;
  for (const Layer& l : layers) {
    text += (text.empty() ? "" : ", ") + std::to_string(l.first) + "/" + std::to_string(l.second);
  }
  return text.empty() ? "none" : text;
}

// What the HTML page says about the run: its inputs and the settings in
// effect once the project file and the defaults have had their say (the
// verdict is added once the run is done).
lvs_core::HtmlRunInfo html_run_info(const LvsOptions& options, const lvs_core::LvsConfig& settings,
                                    const pl_netlist::RecursiveNetlist& schematic) {
  lvs_core::HtmlRunInfo info;
  info.layout = options.layout;
  // File schematics are listed as given, as "name:path" when named. A schematic passed as parsed
  // JSON is described by its component count and first entry instead.
  if (const auto* entries = std::get_if<std::vector<runner::SchematicEntry>>(&options.schematic)) {
    for (const runner::SchematicEntry& e : *entries) {
      info.schematics.push_back((e.name ? *e.name + ":" : "") + e.path.string());
    }
  } else {
    std::string text = "JSON text, " + std::to_string(schematic.size()) + " component(s)";
    if (!schematic.empty()) text.append(", first '").append(schematic.begin()->first).append("'");
    info.schematics.push_back(std::move(text));
  }
  // The values come from the merged settings rather than the options, so values from the project
  // file show too.
  info.settings.emplace_back("Tolerance", std::to_string(settings.tolerance_nm) + " nm");
  info.settings.emplace_back("Short layers", layers_text(settings.short_layers));
  std::string pairs;
  for (const LayerPair& p : settings.connected_layers) {
    // Each pair reuses layers_text on a single layer, so ((1,0),(2,0)) reads "1/0:2/0".
    pairs += (pairs.empty() ? "" : ", ") + layers_text({p.first}) + ":" + layers_text({p.second});
  }
  info.settings.emplace_back("Connected layers", pairs.empty() ? "none" : pairs);
  // Auto reads "auto", explicit groups read like "pad:e1,e2; mmi:o1,o2", and neither reads "none".
  std::string groups = settings.equivalent_ports.is_auto() ? "auto" : "";
  if (const auto* given =
          std::get_if<lvs_core::EquivalentPorts::Explicit>(&settings.equivalent_ports.value)) {
    for (const auto& [component, ports] : given->groups) {
      groups += (groups.empty() ? "" : "; ") + component + ":";
      for (size_t i = 0; i < ports.size(); ++i) groups += (i ? "," : "") + ports[i];
    }
  }
  info.settings.emplace_back("Equivalent ports", groups.empty() ? "none" : groups);
  info.settings.emplace_back("Use pins", settings.use_pins ? "yes" : "no");
  info.settings.emplace_back("Schematic opens",
                             settings.allow_schematic_opens ? "allowed" : "reported");
  // The compared component appears only when a top cell is set.
  if (settings.top_cell) info.settings.emplace_back("Compared component", *settings.top_cell);
  return info;
}

// The messages of the first `limit` errors, as the report database words
// them. Only that many of each kind become items (an open error without
// ports has none), so a large result costs no more than a small one.
std::vector<std::string> first_error_messages(const lvs_core::LvsResult& result, size_t limit) {
  // A fresh result takes at most limit errors of each kind, so the conversion below never sees the
  // whole list. Example: limit 3 with 10 net errors and 2 port errors keeps 3 and 2.
  lvs_core::LvsResult head;
  auto take = [limit](const auto& from, auto& to) {
    to.assign(from.begin(), from.begin() + std::min(limit, from.size()));
  };
  take(result.instance_errors, head.instance_errors);
  take(result.net_errors, head.net_errors);
  take(result.port_errors, head.port_errors);
  // Open errors without instance ports are passed over because they would add no item, which lets
  // later open errors fill the limit.
  for (const lvs_core::OpenError& e : result.open_errors) {
    if (head.open_errors.size() == limit) break;
    if (!e.instance_ports.empty()) head.open_errors.push_back(e);
  }
  take(result.short_errors, head.short_errors);
  head.ok = head.all_empty();
  std::vector<std::string> messages;
  // Each item contributes its first text value, and items without one contribute nothing. The
  // limit also caps the total across all kinds.
  for (const tessik_rdb::Item& item : head.to_rdb_with_positions("top", nullptr, nullptr).items) {
    if (messages.size() == limit) break;
    for (const tessik_rdb::Value& value : item.values) {
      if (const auto* text = std::get_if<tessik_rdb::TextValue>(&value)) {
        messages.push_back(text->text);
        break;
      }
    }
  }
  return messages;
}

}  // namespace

// A passing verdict ignores the counts. Example: 2 net and 1 open error with widths unchecked
// gives "LVS FAILED: 3 error(s) (0 instance, 2 net, 0 port, 1 open, 0 short)". Width errors are
// counted and printed only when widths were checked.
std::string verdict_line(const LvsVerdict& v) {
  if (v.ok) return "LVS PASSED";
  const size_t total = v.instance_errors + v.net_errors + v.port_errors + v.open_errors +
                       v.short_errors + v.width_errors.value_or(0);
  std::string line = "LVS FAILED: " + std::to_string(total) + " error(s) (" +
                     std::to_string(v.instance_errors) + " instance, " +
                     std::to_string(v.net_errors) + " net, " + std::to_string(v.port_errors) +
                     " port, " + std::to_string(v.open_errors) + " open, " +
                     std::to_string(v.short_errors) + " short";
  if (v.width_errors) line += ", " + std::to_string(*v.width_errors) + " width";
  return line + ")";
}

OperationResult<std::optional<lvs_core::EquivalentPorts>> equivalent_ports_from_texts(
    const std::vector<std::string>& texts, std::vector<std::string>& warnings) {
  // No texts gives nullopt, which leaves the choice to the settings merge in lvs.
  if (texts.empty()) return std::optional<lvs_core::EquivalentPorts>();
  // A text that trims to "auto" wins only when it is the sole text. ["auto"] and [" auto "] give
  // Auto, while ["auto", "pad:e1,e2"] fails the whole command.
  for (const std::string& text : texts) {
    if (trim_unicode(text) != "auto") continue;
    if (texts.size() != 1) {
      return OperationError{"--equivalent-ports auto cannot be combined with explicit groups"};
    }
    return std::optional<lvs_core::EquivalentPorts>(
        lvs_core::EquivalentPorts{lvs_core::EquivalentPorts::Auto{}});
  }
  lvs_core::EquivalentPorts::Explicit given;
  // Malformed texts only warn and are skipped, so texts that are all malformed still give an
  // Explicit value with no groups rather than nullopt.
  for (const std::string& text : texts) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      warnings.push_back("Invalid equivalent-ports value " + in_quotes(text) +
                         ", expected 'auto' or 'component:port1,port2'");
      continue;
    }
    std::vector<std::string> ports;
    // Ports follow the first colon, split on ',' and trimmed: "pad: e1, e2" gives component "pad"
    // with e1 and e2. "pad:e1" and "pad:" each have one port and warn.
    for (std::string_view piece : split(std::string_view(text).substr(colon + 1), ','))
      ports.emplace_back(trim_unicode(piece));
    if (ports.size() < 2) {
      warnings.push_back("Equivalent port group " + in_quotes(text) + " needs at least 2 ports");
      continue;
    }
    given.groups.emplace_back(std::string(trim_unicode(std::string_view(text).substr(0, colon))),
                              std::move(ports));
  }
  return std::optional<lvs_core::EquivalentPorts>(lvs_core::EquivalentPorts{std::move(given)});
}

std::optional<std::vector<Layer>> short_layers_from_texts(const std::vector<std::string>& texts,
                                                          std::vector<std::string>& warnings) {
  // No texts gives nullopt. Texts that all fail to parse give an empty list instead, each with its
  // warning.
  if (texts.empty()) return std::nullopt;
  std::vector<Layer> layers;
  for (const std::string& text : texts) {
    if (auto layer = parse_layer(text)) {
      layers.push_back(*layer);
    } else {
      warnings.push_back("Invalid layer format " + in_quotes(text) + ", expected 'layer,datatype'");
    }
  }
  return layers;
}

std::optional<std::vector<LayerPair>> connected_layers_from_texts(
    const std::vector<std::string>& texts, std::vector<std::string>& warnings) {
  if (texts.empty()) return std::nullopt;
  std::vector<LayerPair> pairs;
  for (const std::string& text : texts) {
    // The text must contain exactly one colon: "1,0:2,0" gives ((1,0), (2,0)), while "1,0" and
    // "1,0:2,0:3,0" only warn.
    const auto pieces = split(text, ':');
    std::optional<Layer> first, second;
    if (pieces.size() == 2) {
      first = parse_layer(pieces[0]);
      second = parse_layer(pieces[1]);
    }
    if (first && second) {
      pairs.emplace_back(*first, *second);
    } else {
      warnings.push_back("Invalid connected-layers format " + in_quotes(text) +
                         ", expected 'l1,d1:l2,d2'");
    }
  }
  return pairs;
}

OperationResult<pl_netlist::RecursiveNetlist> schematic_from_json_text(std::string_view text) {
  auto schematic = pl_netlist::schematic_from_json(text);
  if (!schematic)
    return OperationError{"Failed to parse schematic JSON: " + schematic.error().text};
  return std::move(schematic).value();
}

// Example: "out/chip.gds" gives "chip". An empty or non-UTF-8 stem gives "top".
std::string report_name(const std::string& layout) {
  const std::string stem = std::filesystem::path(layout).stem().string();
  if (stem.empty() || !pl_netlist::is_valid_utf8(stem)) return "top";
  return stem;
}

OperationResult<LvsRun> lvs(const LvsOptions& options, std::vector<std::string>& warnings) {
  namespace config = tessik_core::config;
  // The project file is loaded first, and the files it ignored become warnings. to_lvs_config then
  // merges its settings with the command-line values.
  const config::ConfigLoad project = config::TessikConfig::load();
  for (const config::IgnoredFile& ignored : project.ignored) warnings.push_back(ignored.warning());
  lvs_core::LvsConfig settings = project.config.to_lvs_config(
      options.tolerance_nm, options.short_layers, options.connected_layers,
      options.equivalent_ports, options.use_pins, options.top_cell, options.check_widths,
      options.explain);
  // Precedence is the command line, then the project file, then false; with no flag and no file
  // setting the result is false.
  settings.allow_schematic_opens =
      options.allow_schematic_opens.value_or(project.config.allow_schematic_opens.value_or(false));
  // Only an HTML report needs the layout kept after the run. A verdict-only run writes no report,
  // so it keeps nothing.
  const bool html = options.format == LvsOutputFormat::html && !options.verdict_only;
  settings.keep_layout = html;

  pl_netlist::RecursiveNetlist loaded;
  // Schematic files are read while another thread reads the layout.
  std::optional<tessik_core::Result<tessik_core::gds::GdsData>> layout;
  // With schematic files, the layout is read on another thread while the schematics load here.
  // reading.get() waits for the layout before either result is checked.
  if (const auto* entries = std::get_if<std::vector<runner::SchematicEntry>>(&options.schematic)) {
    auto reading = runner::read_layout_async(options.layout);
    auto schematic = runner::load_schematics(*entries);
    layout.emplace(reading.get());
    if (!schematic) {
      // Both failing is most often the two arguments swapped: each message
      // names its file, so together they say so.
      OperationError error = failure(schematic.error());
      if (!*layout) error.message += "\n" + layout->error().message();
      return error;
    }
    loaded = std::move(schematic).value();
  }
  // Schematics given as parsed JSON are used directly, and the layout is then read by run_lvs from
  // its path.
  const pl_netlist::RecursiveNetlist& schematic =
      std::holds_alternative<pl_netlist::RecursiveNetlist>(options.schematic)
          ? std::get<pl_netlist::RecursiveNetlist>(options.schematic)
          : loaded;

  // A top cell that names no component falls back to the schematic's top; the
  // comparison then runs against a design the user did not ask for.
  if (settings.top_cell && !schematic.empty() && !schematic.contains(*settings.top_cell)) {
    // The warning names the component default_top picks instead. An empty schematic skips the
    // check.
    warnings.push_back("top cell " + in_quotes(*settings.top_cell) +
                       " is not a schematic component; comparing " +
                       in_quotes(pl_netlist::default_top(schematic)->first));
  }

  // What the page needs of the schematic once the run has taken it over.
  std::unordered_set<std::string> open_components;
  lvs_core::HtmlRunInfo info;
  // These are taken before run_lvs because loaded is moved into the run below.
  if (html) {
    open_components = runner::component_names(schematic);
    info = html_run_info(options, settings, schematic);
  }

  // A schematic read here is handed over, so the run frees it once flattened.
  auto output = layout ? runner::run_lvs(std::move(loaded), std::move(*layout), settings)
                       : runner::run_lvs(schematic, options.layout, settings);
  // A run failure ends the operation with neither a verdict nor a report.
  if (!output) return failure(output.error());
  // Shapes the geometric checks had to skip.
  for (const std::string& w : output->warnings) warnings.push_back(w);

  const lvs_core::LvsResult& result = output->result;
  LvsRun run;
  // width_errors stays empty unless widths were checked, which keeps the width count out of
  // verdict_line.
  run.verdict = {
      result.ok,
      result.instance_errors.size(),
      result.net_errors.size(),
      result.port_errors.size(),
      result.open_errors.size(),
      result.short_errors.size(),
      result.widths_checked ? std::optional<size_t>(result.width_errors.size()) : std::nullopt};
  // A verdict-only run returns counts and needs no format. A failing one with error_messages above
  // 0 also carries up to that many messages.
  if (options.verdict_only) {
    if (!result.ok && options.error_messages > 0) {
      run.error_messages = first_error_messages(result, options.error_messages);
    }
    return run;
  }
  // From here on a report text is built, so a format is required.
  if (!options.format) return OperationError{kLvsFormatMessage};

  // For HTML, the verdict line joins the run info, and empty placements are passed as null.
  if (html) {
    info.verdict = verdict_line(run.verdict);
    const auto& placements = output->placements;
    run.report =
        lvs_core::html_report(result, output->extraction,
                              placements.empty() ? nullptr : &placements, open_components, info)
            .html;
    return run;
  }
  // The lyrdb report names its top after the layout's top cell, or else after the layout file
  // stem. shorts_checked is passed through to it.
  if (*options.format == LvsOutputFormat::lyrdb) {
    const auto& placements = output->placements;
    run.report = result
                     .to_rdb_with_positions(
                         output->layout_top_cell.value_or(report_name(options.layout)),
                         &output->extraction.port_positions,
                         placements.empty() ? nullptr : &placements, output->shorts_checked)
                     .to_lyrdb();
    return run;
  }
  // yaml and json share the plain report: json selects to_json, and any other remaining format
  // selects to_yaml.
  const lvs_core::LvsReport report = result.to_report();
  auto text = *options.format == LvsOutputFormat::json ? report.to_json() : report.to_yaml();
  if (!text) return failure(text.error());
  run.report = std::move(text).value();
  return run;
}

}  // namespace tessik_cli
