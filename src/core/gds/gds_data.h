// A loaded GDSII layout: cells with their placed instances and labels, port
// and pin metadata per cell, and the database unit. The parsed library is kept
// so later stages can read shapes again without re-reading the file.
//
// Instance names and referenced cell names are views, not copies: into the
// file bytes (cell names, names given by a property) or into the data's name
// store (names made from the placement). Both are shared by copies of the
// data and never move, so the views stay valid while any copy lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "core/gds/library.h"
#include "core/gds/metadata.h"

namespace tessik_core::gds::parser {

struct CellInstance {
  std::string_view name;
  std::string_view cell_name;  // referenced structure, as written in the reference
  int64_t x = 0;               // placement point, database units of the parent
  int64_t y = 0;
  double rotation = 0.0;  // degrees, counter-clockwise
  double magnification = 1.0;
  bool mirrored = false;  // about the x axis, applied before the rotation
};

struct CellLabel {
  std::string text;
  int64_t x = 0;
  int64_t y = 0;
  int16_t layer = 0;
  int16_t text_type = 0;
};

struct GdsCellData {
  std::string name;
  std::vector<CellInstance> instances;  // SREFs and expanded AREFs, element order
  std::vector<CellLabel> labels;
};

// Append-only text storage in fixed blocks: what it returns never moves.
// About one byte per character plus the unused tail of the last block.
class NameStore {
 public:
  std::string_view add(std::string_view text);

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Hash map keyed by name that is searched with any string-like key.
template <class V>
using NameMap = std::unordered_map<std::string, V, pl_netlist::StringHash, std::equal_to<>>;

// Component name -> port names, in the cell's port order.
using ComponentPorts = std::unordered_map<std::string, std::vector<std::string>>;
// (component name, interchangeable port names)
using EquivalentPortGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct GdsData {
  GdsLibrary library;
  NameMap<GdsCellData> cells;  // every structure but the context one
  NameMap<std::vector<RawPort>> ports;
  NameMap<std::vector<RawPin>> pins;
  double dbu = 0.001;  // micrometres per database unit
  // Behind the instance names made from placements.
  std::shared_ptr<NameStore> names = std::make_shared<NameStore>();

  // Reads and indexes a GDSII file. Any reader failure is a GdsError whose
  // text names the byte offset and what was wrong.
  static Result<GdsData> load(const std::string& path);
  // Same from bytes already in memory (fuzzing, tests).
  static Result<GdsData> load_bytes(std::string bytes);
  static Result<GdsData> load_bytes(SharedBytes bytes);

  // The metadata alone: ports, pins and dbu as `load` gives them, no cells,
  // and a library that keeps only the context structure's elements. The
  // whole file is still checked, so it fails exactly where `load` does.
  static Result<GdsData> load_metadata(const std::string& path);
  static Result<GdsData> load_metadata_bytes(std::string bytes);
  static Result<GdsData> load_metadata_bytes(SharedBytes bytes);

  // Frees the cells, the library with the file's bytes and the names made
  // from placements, keeping ports, pins and dbu: what component_ports and
  // pin_equivalent_ports read. Views into the layout's names end with it.
  void drop_geometry();

  const GdsCellData* get_cell(std::string_view name) const;
  const std::vector<RawPort>* get_cell_ports(std::string_view name) const;
  // A cell that no instance references (never the context structure); when
  // several qualify, the last one in file order. Nothing when none qualifies.
  std::optional<std::string> top_cell_name() const;
  // Every cell that no instance references, the one top_cell_name gives
  // first; several mean the layout has no single top cell.
  std::vector<std::string> top_cell_names() const;

  // Port names per component (simplified cell name); among cells of one
  // component the one with the smallest cell name supplies the entry.
  ComponentPorts component_ports() const;
  // One group per pin that names at least two existing ports of its cell,
  // cells in name order, pins in metadata order.
  EquivalentPortGroups pin_equivalent_ports() const;

  // Name of the structure that carries the metadata; never a cell.
  static constexpr std::string_view kContextInfoName = "$$$CONTEXT_INFO$$$";

  // The placed instances (array references expanded column-major) and labels
  // of one structure of `library`; names made from placements go to `names`.
  static GdsCellData parse_struct(const GdsLibrary& library, const Structure& structure,
                                  NameStore& names);
  // Port and pin metadata of every structure reference in one context-info
  // structure, stored under the referenced cell name (a later list replaces
  // an earlier one).
  static void parse_context_info(const GdsLibrary& library, const Structure& structure,
                                 NameMap<std::vector<RawPort>>& ports,
                                 NameMap<std::vector<RawPin>>& pins);
};

}  // namespace tessik_core::gds::parser

namespace tessik_core::gds {
using parser::CellInstance;
using parser::CellLabel;
using parser::ComponentPorts;
using parser::EquivalentPortGroups;
using parser::GdsCellData;
using parser::GdsData;
using parser::NameStore;
}  // namespace tessik_core::gds
