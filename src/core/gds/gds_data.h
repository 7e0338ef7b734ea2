// A loaded GDSII layout: cells with their placed instances and labels, port
// and pin metadata per cell, and the database unit. The parsed library is kept
// so later stages can read shapes again without re-reading the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/gds/library.h"
#include "core/gds/metadata.h"

namespace tessik_core::gds::parser {

struct CellInstance {
  std::string name;
  std::string cell_name;  // referenced structure, as written in the reference
  int64_t x = 0;          // placement point, database units of the parent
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

// Component name -> port names, in the cell's port order.
using ComponentPorts = std::unordered_map<std::string, std::vector<std::string>>;
// (component name, interchangeable port names)
using EquivalentPortGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct GdsData {
  GdsLibrary library;
  std::unordered_map<std::string, GdsCellData> cells;  // every structure but the context one
  std::unordered_map<std::string, std::vector<RawPort>> ports;
  std::unordered_map<std::string, std::vector<RawPin>> pins;
  double dbu = 0.001;  // micrometres per database unit

  // Reads and indexes a GDSII file. Any reader failure is a GdsError whose
  // text names the byte offset and what was wrong.
  static Result<GdsData> load(const std::string& path);
  // Same from bytes already in memory (fuzzing, tests).
  static Result<GdsData> load_bytes(std::string bytes);

  const GdsCellData* get_cell(const std::string& name) const;
  const std::vector<RawPort>* get_cell_ports(const std::string& name) const;
  // A cell that no instance references (never the context structure); when
  // several qualify, the last one in file order. Nothing when none qualifies.
  std::optional<std::string> top_cell_name() const;

  // Port names per component (simplified cell name); among cells of one
  // component the one with the smallest cell name supplies the entry.
  ComponentPorts component_ports() const;
  // One group per pin that names at least two existing ports of its cell,
  // cells in name order, pins in metadata order.
  EquivalentPortGroups pin_equivalent_ports() const;

  // Name of the structure that carries the metadata; never a cell.
  static constexpr std::string_view kContextInfoName = "$$$CONTEXT_INFO$$$";

  // The placed instances (array references expanded column-major) and labels
  // of one structure of `library`.
  static GdsCellData parse_struct(const GdsLibrary& library, const Structure& structure);
  // Port and pin metadata of every structure reference in one context-info
  // structure, stored under the referenced cell name (a later list replaces
  // an earlier one).
  static void parse_context_info(const GdsLibrary& library, const Structure& structure,
                                 std::unordered_map<std::string, std::vector<RawPort>>& ports,
                                 std::unordered_map<std::string, std::vector<RawPin>>& pins);
};

}  // namespace tessik_core::gds::parser

namespace tessik_core::gds {
using parser::CellInstance;
using parser::CellLabel;
using parser::ComponentPorts;
using parser::EquivalentPortGroups;
using parser::GdsCellData;
using parser::GdsData;
}  // namespace tessik_core::gds
