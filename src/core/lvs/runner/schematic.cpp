#include "core/lvs/runner/schematic.h"

#include "core/file_io.h"
#include "netlist/convert.h"
#include "netlist/flatten.h"
#include "schematic/text.h"

namespace tessik_core::lvs::runner {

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

std::optional<std::string> pic_yml_stem(const std::filesystem::path& path) {
  auto name = file_name(path);
  if (!name || !pl_netlist::is_valid_utf8(*name)) return std::nullopt;
  if (name->ends_with(".pic.yml")) return name->substr(0, name->size() - 8);
  if (name->ends_with(".pic.yaml")) return name->substr(0, name->size() - 9);
  return std::nullopt;
}

bool is_flat_netlist(std::string_view content) {
  static constexpr std::string_view kKeys[] = {
      "instances:", "connections:", "routes:", "nets:", "ports:", "placements:"};
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = pl_netlist::trim_unicode(line);
    if (line.empty() || line[0] == '#') continue;
    for (std::string_view k : kKeys)
      if (line.substr(0, k.size()) == k) return true;
    return false;
  }
  return false;
}

Result<pl_netlist::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries) {
  pl_netlist::RecursiveNetlist schematic;
  for (const SchematicEntry& entry : entries) {
    auto bytes = read_text_file(entry.path.native());
    if (!bytes) return bytes.take_error();
    const std::string_view text = bytes->view();
    // A reader's message says where in the file; this says which file.
    auto in_file = [&](TessikError error) {
      error.text = quoted_path(entry.path.native()) + ": " + error.text;
      return error;
    };
    std::string name;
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
  return it == schematic.end() ? schematic.begin() : it;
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

PreparedSchematic process_schematic(const pl_netlist::RecursiveNetlist& schematic,
                                    const std::optional<std::string>& top) {
  PreparedSchematic out;
  if (schematic.empty()) return out;
  const auto top_it = top_component(schematic, top);
  flatten_into(schematic, top_it, out);
  out.placements = extract_placements(top_it->second.placements);
  return out;
}

PreparedSchematic process_schematic(pl_netlist::RecursiveNetlist&& schematic,
                                    const std::optional<std::string>& top) {
  PreparedSchematic out;
  if (schematic.empty()) return out;
  const auto top_it = top_component(schematic, top);
  out.placements = extract_placements(top_it->second.placements);
  for (auto it = schematic.begin(); it != schematic.end(); ++it) {
    pl_netlist::Netlist& netlist = it.value();
    {
      const auto gone = std::move(netlist.placements);
    }
    for (auto i = netlist.instances.begin(); i != netlist.instances.end(); ++i) {
      const pl_netlist::Settings gone = std::move(i.value().settings);
    }
  }
  flatten_into(schematic, top_it, out);
  {
    const pl_netlist::RecursiveNetlist gone = std::move(schematic);
  }
  return out;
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
