// Layout connectivity: ports of placed cells are brought into the parent's
// coordinates, indexed on a nanometre grid, and paired when they coincide
// within the tolerance, face each other and agree in type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/extract/types.h"
#include "core/gds/gds_data.h"

namespace tessik_core::netlist::extractor {

using types::ExtractionResult;
using types::PlacedPort;
using types::Port;

// Float to signed 64-bit: nearest, halves away from zero, saturating, NaN -> 0.
int64_t to_i64(double v);

struct InstanceTransform {
  int64_t tx = 0;  // database units
  int64_t ty = 0;
  double rotation = 0.0;  // degrees, counter-clockwise
  bool mirrored = false;  // about the x axis, applied first
};

// The raw ports of one cell placed with `t`, in micrometres, raw-port order.
std::vector<Port> transform_ports(const std::vector<gds::RawPort>& raw, const InstanceTransform& t,
                                  double dbu);

// Uniform grid over port positions in whole nanometres. Each grid cell gets
// a 64-bit key that orders cells like (cell x, cell y), with the cells of one
// column consecutive: key = column << row_bits | row. Columns and rows count from
// the smallest occupied ones; when that span does not fit 64 bits (only for
// absurd coordinates) they are instead ranked among the occupied values,
// adjacent values keeping adjacent ranks and gaps a spare rank. The ports are
// kept sorted by (key, index), so each grid cell is one contiguous run of
// ascending indices and the three cells of one column of a 3x3 block are one
// contiguous key range: a block lookup is three range searches, and a sweep
// over all ports touches memory in order.
class PortIndex {
 public:
  struct Entry {
    uint64_t key;
    uint32_t index;
  };

  // `cell` is the tolerance in nanometres; cell sizes below 2 become 1.
  static PortIndex build(const std::vector<PlacedPort>& ports, int64_t cell);
  static PortIndex from_positions(const std::vector<std::pair<int64_t, int64_t>>& positions,
                                  int64_t cell);

  // Appends the indices of every port in the 3x3 block of cells around
  // (kx, ky), cell by cell (dx outer, dy inner), ascending within a cell.
  void candidates(int64_t kx, int64_t ky, std::vector<uint32_t>& out) const;

  const std::vector<Entry>& entries() const { return entries_; }
  int64_t cell_size() const { return cell_size_; }
  // Key space: columns 0..last_column, rows 0..last_row, key = column << row_bits | row.
  uint64_t last_column() const { return last_column_; }
  uint64_t last_row() const { return last_row_; }
  // row_bits is below 64: packed keys use at most 63 bits, ranked ones two
  // ranks of at most 32 bits each.
  uint64_t key_of(uint64_t column, uint64_t row) const { return (column << row_bits_) | row; }
  uint64_t column_of_key(uint64_t key) const { return key >> row_bits_; }
  uint64_t row_of_key(uint64_t key) const { return key & ((uint64_t{1} << row_bits_) - 1); }

 private:
  // Key-space column or row of a grid coordinate; nothing when no port lies
  // in it (only possible for points that are not indexed).
  std::optional<uint64_t> column_of(int64_t bx) const;
  std::optional<uint64_t> row_of(int64_t by) const;

  std::vector<Entry> entries_;
  int64_t cell_size_ = 1;
  int64_t min_x_ = 0;
  int64_t min_y_ = 0;
  uint64_t last_column_ = 0;
  uint64_t last_row_ = 0;
  int row_bits_ = 0;
  // Ranked mode: the occupied grid coordinates and their ranks, ascending.
  bool ranked_ = false;
  std::vector<std::pair<int64_t, uint64_t>> x_ranks_;
  std::vector<std::pair<int64_t, uint64_t>> y_ranks_;
};

// Nets between facing, coincident ports of different instances, ordered by
// the lower port index, then candidate order.
std::vector<pl_netlist::Net> find_connections(const std::vector<PlacedPort>& ports,
                                              const PortIndex& index, int64_t tolerance);

// The plain extraction: one level deep, the top cell's instances are leaves.
Result<tessik_netlist::ExtractedNetlist> extract_netlist_with_tolerance(const std::string& path,
                                                                        int64_t tolerance);

// The extraction for LVS: instances whose component is in `open_components`
// are opened and their contents extracted in place ("parent~child" names).
Result<ExtractionResult> extract_with_positions(
    const std::string& path, int64_t tolerance,
    const std::unordered_set<std::string>& open_components);

// Wall-clock seconds of the extraction's phases, for benchmarks.
struct ExtractPhases {
  double walk = 0.0;     // hierarchy walk: the leaf instances
  double place = 0.0;    // instance table, and beside it placed ports and their grid index
  double match = 0.0;    // pairing coincident, facing ports
  double records = 0.0;  // nets, top ports and open ports as records
};

// Both entry points after loading; `phases`, when given, receives the times.
Result<ExtractionResult> extract_loaded(gds::GdsData gds, int64_t tolerance,
                                        const std::unordered_set<std::string>& open_components,
                                        bool keep_positions, ExtractPhases* phases = nullptr);

}  // namespace tessik_core::netlist::extractor

namespace tessik_core::netlist {

// Ports per instance: the component's port count when the table knows the
// component, else the number of distinct port names the netlist uses.
std::unordered_map<std::string, size_t> count_instance_ports(
    const tessik_netlist::ExtractedNetlist& netlist, const gds::parser::ComponentPorts& ports);

namespace output {
Result<std::string> to_json(const tessik_netlist::ExtractedNetlist& netlist);
Result<std::string> to_yaml(const tessik_netlist::ExtractedNetlist& netlist);
}  // namespace output

}  // namespace tessik_core::netlist
