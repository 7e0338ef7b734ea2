/*
 * Turns schematic file arguments into the flat netlist, placements and component names an LVS run
 * compares against. load_schematics reads each file and asks is_flat_netlist whether its text is
 * one component or a map of components. A flat component is named from the entry's override, its
 * ".pic.yml" stem, its plain file stem or "top", and everything is merged into one recursive
 * schematic. process_schematic then picks the top component, flattens from it and takes the top's
 * placement table; with two or more components it also keeps every component name and a
 * NestedPlacements, whose position walks a '~'-separated flat name level by level.
 */
#include "core/lvs/runner/schematic.h"

#include <cmath>
#include <numbers>
#include <tuple>

#include "base/text.h"
#include "core/file_io.h"
#include "netlist/convert.h"
#include "netlist/flatten.h"

namespace tessik_core::lvs::runner {

// Example: "amp:cells/amp.yml" gives name "amp" and path "cells/amp.yml"; ":x.yml", "amp:" and
// "C:\x.yml" come back as a path with no name.
SchematicEntry parse_named_path(std::string_view entry) {
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) return {std::nullopt, std::string(entry)};
  std::string_view rest = entry.substr(colon + 1);
  if (rest.empty() || rest[0] == '/' || rest[0] == '\\') return {std::nullopt, std::string(entry)};
  return {std::string(entry.substr(0, colon)), std::string(rest)};
}

namespace {

// The file name as a path library names it: the last component, ignoring
// trailing separators; none for "", "/", "." and "..".
std::optional<std::string> file_name(const std::filesystem::path& path) {
  // Trailing '/' are stripped first so "a/b/" yields "b" instead of an empty name; the loop keeps
  // one character, so "/" stays "/" and is rejected below.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::string name = std::filesystem::path(s).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// The file name without its last extension (".bashrc" stays whole).
std::optional<std::string> file_stem(const std::filesystem::path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

}  // namespace

// 8 and 9 are the lengths of ".pic.yml" and ".pic.yaml", so "amp.pic.yml" gives "amp"; "amp.yml"
// gives nullopt and falls through to the plain stem in load_schematics.
std::optional<std::string> pic_yml_stem(const std::filesystem::path& path) {
  auto name = file_name(path);
  if (!name || !pl_netlist::is_valid_utf8(*name)) return std::nullopt;
  if (name->ends_with(".pic.yml")) return name->substr(0, name->size() - 8);
  if (name->ends_with(".pic.yaml")) return name->substr(0, name->size() - 9);
  return std::nullopt;
}

namespace {

constexpr std::string_view kNetlistKeys[] = {"instances", "connections", "routes",
                                             "nets",      "ports",       "placements"};

// Whether a line begins with a netlist key and ':'.
bool starts_with_netlist_key(std::string_view line) {
  for (std::string_view k : kNetlistKeys) {
    // The ':' must follow the key directly: "nets:" matches, while "nets :" and "netsX:" do not.
    if (line.size() > k.size() && line.substr(0, k.size()) == k && line[k.size()] == ':') {
      return true;
    }
  }
  return false;
}

// The key of a top-level mapping line ("key:", "'key':", "\"key\":"), if the
// line is one.
std::optional<std::string_view> top_level_key(std::string_view line) {
  // Example: "'nets': x" gives "nets" and "amp:" gives "amp"; a quote that never closes or is not
  // followed by ':' gives nothing. An unquoted key is everything before the first ':', so "a:b: c"
  // gives "a".
  if (line.empty()) return std::nullopt;
  const char c = line.front();
  if (c == '"' || c == '\'') {
    const size_t close = line.find(c, 1);
    if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':') {
      return std::nullopt;
    }
    return line.substr(1, close - 1);
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return line.substr(0, colon);
}

}  // namespace

// Reads the text line by line without copying and stops at the first line that decides; text with
// no deciding line is a map of components.
bool is_flat_netlist(std::string_view content) {
  bool first = true;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // Once the first meaningful line is seen, an indented line cannot be a top-level key, so it is
    // skipped before any trimming.
    if (indented && !first) continue;  // most lines: nothing to trim
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = pl_netlist::trim_unicode(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (first) {
      // A leading netlist key decides, indented or not; JSON is a map of
      // components.
      if (starts_with_netlist_key(trimmed)) return true;
      if (trimmed[0] == '{') return false;
      first = false;
      // An indented first line is not itself a top-level key, so only later unindented lines are
      // tested for one.
      if (indented) continue;
    }
    // Example: "amp:" followed by "  instances:" is a map of components, since "amp" is not a
    // netlist key and the indented line is skipped; a later unindented "ports:" would make it
    // flat.
    if (auto key = top_level_key(trimmed)) {
      for (std::string_view k : kNetlistKeys)
        if (*key == k) return true;
    }
  }
  return false;
}

Result<pl_netlist::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries) {
  pl_netlist::RecursiveNetlist schematic;
  for (const SchematicEntry& entry : entries) {
    auto bytes = read_text_file(entry.path.native());
    // A read failure is returned as read_text_file reports it, without the in_file prefix.
    if (!bytes) return bytes.take_error();
    const std::string_view text = bytes->view();
    // A reader's message says where in the file; this says which file.
    auto in_file = [&](TessikError error) {
      error.text = quoted_path(entry.path.native()) + ": " + error.text;
      return error;
    };
    std::string name;
    // Example: "dir/amp.pic.yml" and "dir/amp.yaml" both give "amp", and a stem that is not UTF-8
    // gives "top". The name is used only for a flat file; a recursive file keys each component by
    // its own name.
    if (entry.name) {
      name = *entry.name;
    } else if (auto stem = pic_yml_stem(entry.path)) {
      name = *stem;
    } else if (auto s = file_stem(entry.path); s && pl_netlist::is_valid_utf8(*s)) {
      name = *s;
    } else {
      name = "top";
    }
    if (is_flat_netlist(text)) {
      auto netlist = pl_netlist::netlist_from_yaml(text);
      if (!netlist) return in_file(netlist.take_error());
      // A component already loaded under this name is replaced.
      schematic.insert_or_assign(std::move(name), std::move(netlist).value());
    } else {
      auto file = pl_netlist::schematic_from_yaml(text);
      if (!file) return in_file(file.take_error());
      for (auto it = file->begin(); it != file->end(); ++it)
        schematic.insert_or_assign(it->first, std::move(it.value()));
    }
  }
  // Files can close a cycle between them that none has alone.
  if (entries.size() > 1) {
    // With a single entry this merged check does not run.
    auto status = pl_netlist::check_hierarchy(schematic);
    if (!status) return status.take_error();
  }
  return schematic;
}

std::unordered_set<std::string> component_names(const pl_netlist::RecursiveNetlist& schematic) {
  std::unordered_set<std::string> names;
  if (schematic.size() < 2) return names;
  names.reserve(schematic.size());
  for (const auto& [name, netlist] : schematic) names.insert(name);
  return names;
}

namespace {

// The component process_schematic flattens from.
pl_netlist::RecursiveNetlist::const_iterator top_component(
    const pl_netlist::RecursiveNetlist& schematic, const std::optional<std::string>& top) {
  if (schematic.size() == 1) return schematic.begin();
  auto it = top ? schematic.find(*top) : schematic.end();
  // A `top` that is absent or names no component falls back to default_top; with one component
  // `top` is never looked at.
  return it == schematic.end() ? pl_netlist::default_top(schematic) : it;
}

// The flat netlist and the component names of a non-empty schematic.
void flatten_into(const pl_netlist::RecursiveNetlist& schematic,
                  pl_netlist::RecursiveNetlist::const_iterator top, PreparedSchematic& out) {
  if (schematic.size() == 1) {
    out.netlist = tessik_netlist::extracted_from_netlist(top->second);
    return;
  }
  out.component_names = component_names(schematic);
  out.netlist = tessik_netlist::flatten_recursive(schematic, top->first);
  // Kept for the whole run: growth by doubling leaves up to half the nets'
  // room unused.
  out.netlist.nets.shrink_to_fit();
}

}  // namespace

// An empty schematic gives a default PreparedSchematic with an empty netlist, placements and
// names.
PreparedSchematic process_schematic(const pl_netlist::RecursiveNetlist& schematic,
                                    const std::optional<std::string>& top) {
  PreparedSchematic out;
  if (schematic.empty()) return out;
  const auto top_it = top_component(schematic, top);
  flatten_into(schematic, top_it, out);
  out.placements = extract_placements(top_it->second.placements);
  if (schematic.size() >= 2) out.nested = NestedPlacements(schematic, top_it);
  return out;
}

// Order matters here: the top's placement table and the NestedPlacements are built first, because
// the loop below moves every placement out; NestedPlacements keeps its own copies of names and
// numbers, so it outlives those frees.
PreparedSchematic process_schematic(pl_netlist::RecursiveNetlist&& schematic,
                                    const std::optional<std::string>& top) {
  PreparedSchematic out;
  if (schematic.empty()) return out;
  const auto top_it = top_component(schematic, top);
  out.placements = extract_placements(top_it->second.placements);
  if (schematic.size() >= 2) out.nested = NestedPlacements(schematic, top_it);
  for (auto it = schematic.begin(); it != schematic.end(); ++it) {
    pl_netlist::Netlist& netlist = it.value();
    {
      // Moving into a local that dies at the end of the block frees the placements now, before
      // flattening allocates; instance settings below are freed the same way.
      const auto gone = std::move(netlist.placements);
    }
    for (auto i = netlist.instances.begin(); i != netlist.instances.end(); ++i) {
      const pl_netlist::Settings gone = std::move(i.value().settings);
    }
  }
  // top_it is still valid here, since only the contents of each netlist were moved out, not the
  // map entries.
  flatten_into(schematic, top_it, out);
  {
    // The whole schematic is freed before returning; top_it dangles after this block.
    const pl_netlist::RecursiveNetlist gone = std::move(schematic);
  }
  return out;
}

namespace {

double number_or_zero(const pl_netlist::Placement& placement, std::string_view key) {
  double v = 0.0;
  if (auto it = placement.find(key); it != placement.end()) it->second.to_double(v);
  return v;
}

// A bool is taken as it is, and a number counts as mirrored when it is non-zero; a value to_double
// cannot read counts as not mirrored.
bool mirrored(const pl_netlist::Placement& placement) {
  auto it = placement.find("mirror");
  if (it == placement.end()) return false;
  if (it->second.is_bool()) return it->second.as_bool();
  double v = 0.0;
  return it->second.to_double(v) && v != 0.0;
}

}  // namespace

NestedPlacements::NestedPlacements(const pl_netlist::RecursiveNetlist& schematic,
                                   pl_netlist::RecursiveNetlist::const_iterator top) {
  // Levels in the order they are first reached from the top; each component
  // is one level however often it is placed.
  std::unordered_map<std::string_view, uint32_t> level_of;
  std::vector<pl_netlist::RecursiveNetlist::const_iterator> todo{top};
  level_of.emplace(top->first, 0);
  for (size_t i = 0; i < todo.size(); ++i) {
    const pl_netlist::Netlist& netlist = todo[i]->second;
    Level level;
    for (const auto& [name, instance] : netlist.instances) {
      Placed p;
      auto sub = schematic.find(instance.component);
      // An instance of the component being walked is treated as a leaf, not a sub-circuit.
      if (sub != schematic.end() && sub != todo[i]) {
        auto [at, fresh] = level_of.emplace(sub->first, static_cast<uint32_t>(todo.size()));
        if (fresh) todo.push_back(sub);
        p.component = at->second;
      } else if (i == 0) {
        continue;  // the top's own leaves are in its placement table
      }
      if (auto it = netlist.placements.find(name); it != netlist.placements.end()) {
        p.placed = true;
        p.x = number_or_zero(it->second, "x");
        p.y = number_or_zero(it->second, "y");
        p.rotation = number_or_zero(it->second, "rotation");
        p.mirror = mirrored(it->second);
      } else if (p.component == kLeaf) {
        continue;
      }
      level.emplace(name, p);
    }
    levels_.push_back(std::move(level));
  }
}

// Example: for "a~b", where the top places sub-circuit a at (10, 0) rotated 90 and a places b at
// (1, 0), a's pass sets the origin to (10, 0) and the angle to 90, and b then lands at (10 + 1·cos
// 90, 0 + 1·sin 90) = (10, 1).
std::optional<std::pair<double, double>> NestedPlacements::position(
    std::string_view flat_name) const {
  if (levels_.empty()) return std::nullopt;
  // The frame of the current level in the top's: origin, turn, mirror.
  double ox = 0.0, oy = 0.0, angle = 0.0;
  bool mirror = false;
  auto place = [&](const Placed& p) {
    const double y = mirror ? -p.y : p.y;
    const double a = angle * (std::numbers::pi / 180.0);
    return std::pair{ox + p.x * std::cos(a) - y * std::sin(a),
                     oy + p.x * std::sin(a) + y * std::cos(a)};
  };
  uint32_t level = 0;
  bool nested = false;
  for (;;) {
    const size_t cut = flat_name.find('~');
    const std::string_view name = flat_name.substr(0, cut);
    auto it = levels_[level].find(name);
    if (it == levels_[level].end()) return std::nullopt;
    const Placed& p = it->second;
    if (cut == std::string_view::npos) {
      // A name without '~' is one of the top's own instances, whose positions live in the
      // PlacementTable.
      if (!nested || !p.placed) return std::nullopt;
      return place(p);
    }
    // A leaf has no level below it, so a name that continues past one has no position.
    if (p.component == kLeaf) return std::nullopt;
    if (p.placed) {
      std::tie(ox, oy) = place(p);
      // Inside a mirrored frame a turn runs the other way, and two mirrors cancel.
      angle += mirror ? -p.rotation : p.rotation;
      mirror = mirror != p.mirror;
    }
    level = p.component;
    nested = true;
    flat_name.remove_prefix(cut + 1);
  }
}

PlacementTable extract_placements(const pl_netlist::StringMap<pl_netlist::Placement>& placements) {
  PlacementTable table;
  table.reserve(placements.size());
  for (const auto& [name, placement] : placements) {
    double x = 0.0, y = 0.0;
    if (auto it = placement.find("x"); it != placement.end()) it->second.to_double(x);
    if (auto it = placement.find("y"); it != placement.end()) it->second.to_double(y);
    table.insert_or_assign(name, std::make_pair(x, y));
  }
  return table;
}

}  // namespace tessik_core::lvs::runner
