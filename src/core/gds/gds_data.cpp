#include "core/gds/gds_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "base/text.h"
#include "core/file_io.h"
#include "core/sorted_entries.h"

namespace tessik_core::gds::parser {

namespace {

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The angle as a 32-bit integer: truncated toward zero, saturating, NaN as 0.
int32_t angle_to_int(double angle) {
  if (std::isnan(angle)) return 0;
  if (angle >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (angle <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(angle);
}

// The value of the first property with attribute 0: the name a reference is
// given in the file. A value that is not UTF-8 is repaired (each ill-formed
// sequence becomes U+FFFD) into `names`, as the library does for cell names.
std::optional<std::string_view> given_name(const GdsLibrary& lib, const Element& e,
                                           NameStore& names, std::string& scratch) {
  if (e.property_count == 0) return std::nullopt;
  for (Property p : lib.properties(e)) {
    if (p.attribute != 0) continue;
    const std::string_view valid = pl_netlist::to_valid_utf8(p.value, scratch);
    return valid.data() == p.value.data() ? valid : names.add(valid);
  }
  return std::nullopt;
}

// The name of a reference without one: "<cell>_<x>_<y>" with "_r<angle>"
// when turned and "_m" when mirrored, written into `out`.
void placement_name(std::string& out, std::string_view cell, const Transform& t, int64_t x,
                    int64_t y) {
  out.assign(cell);
  out += '_';
  append_int(out, x);
  out += '_';
  append_int(out, y);
  if (t.angle != 0.0) {
    out += "_r";
    append_int(out, angle_to_int(t.angle));
  }
  if (t.reflection) out += "_m";
}

}  // namespace

std::string_view NameStore::add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(next_, text.data(), text.size());
  const std::string_view out(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return out;
}

GdsCellData GdsData::parse_struct(const GdsLibrary& lib, const Structure& structure,
                                  NameStore& names) {
  GdsCellData cell;
  cell.name = lib.structure_name(structure);
  const auto elements = lib.elements(structure);

  size_t instance_count = 0, label_count = 0;
  for (const Element& e : elements) {
    if (e.kind == ElementKind::Sref) {
      ++instance_count;
    } else if (e.kind == ElementKind::Aref && e.columns >= 1 && e.rows >= 1) {
      instance_count += static_cast<size_t>(e.columns) * static_cast<size_t>(e.rows);
    } else if (e.kind == ElementKind::Text) {
      ++label_count;
    }
  }
  cell.instances.reserve(instance_count);
  cell.labels.reserve(label_count);

  std::string scratch;
  for (const Element& e : elements) {
    switch (e.kind) {
      case ElementKind::Sref: {
        const Transform t = lib.transform(e);
        const Point p = lib.points(e)[0];
        const std::string_view ref = lib.ref_name(e);
        std::string_view name;
        if (auto given = given_name(lib, e, names, scratch)) {
          name = *given;
        } else {
          placement_name(scratch, ref, t, p.x, p.y);
          name = names.add(scratch);
        }
        cell.instances.push_back({name, ref, p.x, p.y, t.angle, t.magnification, t.reflection});
        break;
      }
      case ElementKind::Aref: {
        const int64_t columns = e.columns, rows = e.rows;
        if (columns < 1 || rows < 1) break;
        const Transform t = lib.transform(e);
        const PointList pts = lib.points(e);
        const Point o = pts[0], col_end = pts[1], row_end = pts[2];
        // Steps truncate toward zero, as the placement grid is integral.
        const int64_t col_dx = (int64_t{col_end.x} - o.x) / columns;
        const int64_t col_dy = (int64_t{col_end.y} - o.y) / columns;
        const int64_t row_dx = (int64_t{row_end.x} - o.x) / rows;
        const int64_t row_dy = (int64_t{row_end.y} - o.y) / rows;
        const std::string_view ref = lib.ref_name(e);
        if (auto given = given_name(lib, e, names, scratch)) {
          scratch.assign(*given);
        } else {
          placement_name(scratch, ref, t, o.x, o.y);
        }
        const size_t base_size = scratch.size();
        for (int64_t c = 0; c < columns; ++c) {
          for (int64_t r = 0; r < rows; ++r) {
            scratch.resize(base_size);
            scratch += '<';
            append_int(scratch, c);
            scratch += '.';
            append_int(scratch, r);
            scratch += '>';
            cell.instances.push_back({names.add(scratch), ref, o.x + c * col_dx + r * row_dx,
                                      o.y + c * col_dy + r * row_dy, t.angle, t.magnification,
                                      t.reflection});
          }
        }
        break;
      }
      case ElementKind::Text: {
        const Point p = lib.points(e)[0];
        cell.labels.push_back({std::string(lib.text_string(e)), p.x, p.y, e.layer, e.data_type});
        break;
      }
      default:
        break;  // shapes stay in the library
    }
  }
  return cell;
}

void GdsData::parse_context_info(const GdsLibrary& lib, const Structure& structure,
                                 NameMap<std::vector<RawPort>>& ports,
                                 NameMap<std::vector<RawPin>>& pins) {
  std::string text;
  auto property_text = [&](const Element& e) {
    text.clear();
    for (Property p : lib.properties(e)) {
      text.append(p.value);
      text.push_back('\0');
    }
  };
  // Layout-wide entries (the current notation lists cross-sections once, on
  // a boundary of the context structure) serve every cell's ports.
  metadata::LayoutContext context;
  context.dbu_um = lib.dbu_meters() * 1e6;
  for (const Element& e : lib.elements(structure)) {
    if (e.kind == ElementKind::Sref || e.property_count == 0) continue;
    property_text(e);
    for (auto& [name, width] : metadata::parse_cross_sections(text))
      context.widths.insert_or_assign(name, width);
  }
  for (const Element& e : lib.elements(structure)) {
    if (e.kind != ElementKind::Sref) continue;
    property_text(e);
    auto cell_ports = metadata::parse_ports_from_properties(text, context);
    auto cell_pins = metadata::parse_pins_from_properties(text);
    if (cell_ports.empty() && cell_pins.empty()) continue;
    const std::string cell(lib.ref_name(e));
    if (!cell_ports.empty()) ports[cell] = std::move(cell_ports);
    if (!cell_pins.empty()) pins[cell] = std::move(cell_pins);
  }
}

namespace {

// Reads a file for the reader; a failure is a GdsError naming the path.
Result<SharedBytes> read_gds_file(const std::string& path) {
  std::optional<Result<SharedBytes>> bytes;
  try {
    bytes.emplace(read_file_shared(path));
  } catch (const std::bad_alloc&) {
    return TessikError::gds("cannot read " + quoted_path(path) +
                            ": the file does not fit in memory");
  }
  if (!*bytes) {
    return TessikError::gds("cannot read " + quoted_path(path) + ": " + bytes->error().text);
  }
  return std::move(*bytes).value();
}

// Metadata, then (when asked) the cells of a parsed library.
Result<GdsData> index_library(GdsLibrary library, bool with_cells) {
  try {
    GdsData data;
    data.library = std::move(library);
    const GdsLibrary& lib = data.library;
    const auto structures = lib.structures();

    for (const Structure& s : structures) {
      if (lib.structure_name(s) == GdsData::kContextInfoName) {
        GdsData::parse_context_info(lib, s, data.ports, data.pins);
      }
    }
    if (with_cells) {
      // Later structures replace earlier ones of the same name: walking
      // backwards keeps the last one and parses each name once.
      data.cells.reserve(structures.size());
      for (auto it = structures.rbegin(); it != structures.rend(); ++it) {
        const std::string_view name = lib.structure_name(*it);
        if (name == GdsData::kContextInfoName || data.cells.find(name) != data.cells.end()) {
          continue;
        }
        data.cells.emplace(std::string(name), GdsData::parse_struct(lib, *it, *data.names));
      }
    }
    data.dbu = lib.dbu_meters() * 1e6;
    return data;
  } catch (const std::bad_alloc&) {
    return TessikError::gds("out of memory while indexing the layout");
  }
}

// A whole load, or (without cells) one that keeps only the context
// structure's elements; both check every record.
Result<GdsData> load_shared(SharedBytes bytes, bool with_cells) {
  auto parsed = with_cells ? GdsLibrary::parse(std::move(bytes))
                           : GdsLibrary::parse(std::move(bytes), GdsData::kContextInfoName);
  if (!parsed) return parsed.take_error();
  return index_library(std::move(parsed).value(), with_cells);
}

// A file that is not a stream at all (a schematic given in its place, say)
// is told apart from a damaged one; both name the file.
Result<GdsData> load_path(const std::string& path, bool with_cells) {
  auto bytes = read_gds_file(path);
  if (!bytes) return bytes.take_error();
  const bool stream = GdsLibrary::starts_as_stream(bytes->view());
  auto data = load_shared(std::move(bytes).value(), with_cells);
  if (!data) {
    TessikError error = data.take_error();
    error.text = quoted_path(path) + (stream ? ": " : " is not a GDS file: ") + error.text;
    return error;
  }
  return data;
}

}  // namespace

Result<GdsData> GdsData::load(const std::string& path) { return load_path(path, true); }

Result<GdsData> GdsData::load_bytes(std::string bytes) {
  return load_bytes(SharedBytes::from_string(std::move(bytes)));
}

Result<GdsData> GdsData::load_bytes(SharedBytes bytes) {
  return load_shared(std::move(bytes), true);
}

Result<GdsData> GdsData::load_metadata(const std::string& path) { return load_path(path, false); }

Result<GdsData> GdsData::load_metadata_bytes(std::string bytes) {
  return load_metadata_bytes(SharedBytes::from_string(std::move(bytes)));
}

Result<GdsData> GdsData::load_metadata_bytes(SharedBytes bytes) {
  return load_shared(std::move(bytes), false);
}

void GdsData::drop_geometry() {
  library = GdsLibrary{};
  cells = {};
  names = std::make_shared<NameStore>();
}

const GdsCellData* GdsData::get_cell(std::string_view name) const {
  auto it = cells.find(name);
  return it == cells.end() ? nullptr : &it->second;
}

const std::vector<RawPort>* GdsData::get_cell_ports(std::string_view name) const {
  auto it = ports.find(name);
  return it == ports.end() ? nullptr : &it->second;
}

std::vector<std::string> GdsData::top_cell_names() const {
  std::unordered_set<std::string_view> referenced;
  for (const auto& [name, cell] : cells) {
    // Placements of one cell tend to come in runs: hash each run once.
    std::string_view last;
    bool any = false;
    for (const CellInstance& inst : cell.instances) {
      if (any && inst.cell_name == last) continue;
      referenced.insert(inst.cell_name);
      last = inst.cell_name;
      any = true;
    }
  }
  auto qualifies = [&](std::string_view name) {
    return name != kContextInfoName && !referenced.contains(name);
  };
  std::vector<std::string> tops;
  // File order decides among several unreferenced cells: the last one comes
  // first, as layout writers put the top cell after the cells it places.
  const auto structures = library.structures();
  std::unordered_set<std::string_view> seen;
  for (auto it = structures.rbegin(); it != structures.rend(); ++it) {
    const std::string_view name = library.structure_name(*it);
    if (qualifies(name) && cells.contains(name) && seen.insert(name).second) {
      tops.emplace_back(name);
    }
  }
  if (!tops.empty()) return tops;
  // Cells assembled in code have no file order: by name.
  for (const auto& [name, cell] : cells) {
    if (qualifies(name)) tops.push_back(name);
  }
  std::sort(tops.begin(), tops.end());
  return tops;
}

std::optional<std::string> GdsData::top_cell_name() const {
  std::vector<std::string> tops = top_cell_names();
  if (tops.empty()) return std::nullopt;
  return std::move(tops.front());
}

// Both views walk the cells in name order, so that the cell chosen among
// several with one component name, and the order of the groups, do not
// depend on hashing.
ComponentPorts GdsData::component_ports() const {
  ComponentPorts table;
  for (const auto* entry : sorted_entries(ports)) {
    auto [it, inserted] = table.try_emplace(simplify_cell_name(entry->first));
    if (!inserted) continue;
    it->second.reserve(entry->second.size());
    for (const RawPort& p : entry->second) it->second.push_back(p.name);
  }
  return table;
}

EquivalentPortGroups GdsData::pin_equivalent_ports() const {
  EquivalentPortGroups groups;
  for (const auto* entry : sorted_entries(pins)) {
    const auto cell_ports = ports.find(entry->first);
    if (cell_ports == ports.end()) continue;
    const std::vector<RawPort>& port_list = cell_ports->second;
    const std::string component = simplify_cell_name(entry->first);
    for (const RawPin& pin : entry->second) {
      std::vector<std::string> names;
      for (uint64_t index : pin.ports) {
        if (index < port_list.size()) names.push_back(port_list[index].name);
      }
      if (names.size() >= 2) groups.emplace_back(component, std::move(names));
    }
  }
  return groups;
}

}  // namespace tessik_core::gds::parser
