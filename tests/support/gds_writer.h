// A small GDSII writer for building fixture layouts in code, with the port,
// pin and cross-section metadata that the layout generator stores in the
// "$$$CONTEXT_INFO$$$" structure.
//
//   GdsWriter w;                                   // database unit 1 nm
//   w.begin_cell("wg");
//   w.rect(1, 0, 0, -250, 10000, 250);
//   w.end_cell();
//   w.begin_cell("top");
//   w.sref("wg", 0, 0, {.angle = 90, .mirror = true, .name = "w1"});
//   w.aref("wg", 2, 3, {0, 0}, {200, 0}, {0, 300});
//   w.end_cell();
//   w.context_info({CellMeta{.cell = "wg", .ports = {{.name = "o1", .x = 0, .y = 0,
//                                                     .rotation = 180}}}});
//   std::string bytes = w.finish();
//
// Elements are written in the usual record order (kind, layer/type or SNAME,
// STRANS/MAG/ANGLE, XY, properties, ENDEL). For streams the writer would not
// produce (other orders, malformed records) use record() and the helpers in
// namespace gds_bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gds/library.h"

namespace tessik_test {

using tessik_core::gds::Point;

// GDSII record types the tests refer to.
enum GdsRecordType : uint8_t {
  kGdsHeader = 0x00,
  kGdsBgnLib = 0x01,
  kGdsLibName = 0x02,
  kGdsUnits = 0x03,
  kGdsEndLib = 0x04,
  kGdsBgnStr = 0x05,
  kGdsStrName = 0x06,
  kGdsEndStr = 0x07,
  kGdsBoundary = 0x08,
  kGdsPath = 0x09,
  kGdsSref = 0x0A,
  kGdsAref = 0x0B,
  kGdsText = 0x0C,
  kGdsLayer = 0x0D,
  kGdsDataType = 0x0E,
  kGdsWidth = 0x0F,
  kGdsXy = 0x10,
  kGdsEndEl = 0x11,
  kGdsSname = 0x12,
  kGdsColRow = 0x13,
  kGdsNode = 0x15,
  kGdsTextType = 0x16,
  kGdsString = 0x19,
  kGdsStrans = 0x1A,
  kGdsMag = 0x1B,
  kGdsAngle = 0x1C,
  kGdsPathType = 0x21,
  kGdsNodeType = 0x2A,
  kGdsPropAttr = 0x2B,
  kGdsPropValue = 0x2C,
  kGdsBox = 0x2D,
  kGdsBoxType = 0x2E,
};

// GDSII data types (the fourth byte of a record header).
enum GdsDataType : uint8_t {
  kGdsNoData = 0,
  kGdsBits = 1,
  kGdsInt16 = 2,
  kGdsInt32 = 3,
  kGdsReal8 = 5,
  kGdsAscii = 6,
};

struct GdsProperty {
  int16_t attribute = 0;
  std::string value{};
};

// Placement of a structure or array reference, or the transformation of a
// text. STRANS is written when mirrored, turned or magnified (or forced),
// MAG when not 1, ANGLE when not 0.
struct RefOptions {
  double angle = 0.0;   // degrees, counter-clockwise
  bool mirror = false;  // about the x axis, before the rotation
  double magnification = 1.0;
  std::optional<std::string> name{};      // written as the property with attribute 0
  std::vector<GdsProperty> properties{};  // written after the name, in order
  bool force_strans = false;              // write STRANS, MAG and ANGLE even at their defaults
};

// One port entry, written "META('moldkit:ports:<i>')={...}".
struct PortMeta {
  std::string name{};  // the 'name' item is omitted when empty
  int64_t x = 0;       // database units
  int64_t y = 0;
  int32_t rotation = 0;               // degrees
  bool mirrored = false;              // written as trans:m<rotation>
  std::string port_type = "optical";  // omitted when empty
  std::string cross_section{};        // omitted when empty
};

// One pin entry, written "META('moldkit:pins:<i>')={...}".
struct PinMeta {
  std::string name{};
  std::vector<uint64_t> ports{};  // indices into the cell's port list
  std::string pin_type = "DC";    // omitted when empty
};

// One cross-section entry, written "META('moldkit:cross_section:<name>')={...}".
struct CrossSectionMeta {
  std::string name{};
  int64_t width = 0;  // database units
};

// The metadata of one cell: one reference in "$$$CONTEXT_INFO$$$" whose
// properties hold one entry each: cross-sections, then ports, then pins,
// then the raw entries verbatim.
struct CellMeta {
  std::string cell{};
  std::vector<PortMeta> ports{};
  std::vector<PinMeta> pins{};
  std::vector<CrossSectionMeta> cross_sections{};
  std::vector<std::string> raw_entries{};
};

// The text of single entries, as the writer stores them.
std::string port_entry(size_t index, const PortMeta& port);
std::string pin_entry(size_t index, const PinMeta& pin);
std::string cross_section_entry(const CrossSectionMeta& xs);
// All entries of one cell, each followed by NUL: the text the loader hands to
// the metadata parsers for that cell.
std::string metadata_text(const CellMeta& cell);

class GdsWriter {
 public:
  // dbu_m: database unit in metres; user_unit_m: user unit in metres.
  explicit GdsWriter(double dbu_m = 1e-9, double user_unit_m = 1e-6,
                     std::string_view library_name = "LIB");

  // Opens a structure (closing an open one first).
  GdsWriter& begin_cell(std::string_view name);
  GdsWriter& end_cell();

  // Writes the points as given (a GDSII boundary repeats its first point last).
  GdsWriter& boundary(int16_t layer, int16_t datatype, const std::vector<Point>& points,
                      const std::vector<GdsProperty>& properties = {});
  // A closed five-point rectangle from (x0, y0) to (x1, y1).
  GdsWriter& rect(int16_t layer, int16_t datatype, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  GdsWriter& path(int16_t layer, int16_t datatype, int32_t width, const std::vector<Point>& points,
                  int16_t path_type = 0);
  GdsWriter& box(int16_t layer, int16_t box_type, const std::vector<Point>& points);
  GdsWriter& node(int16_t layer, int16_t node_type, const std::vector<Point>& points);
  GdsWriter& text(int16_t layer, int16_t text_type, int32_t x, int32_t y, std::string_view string,
                  const RefOptions& options = {});
  GdsWriter& sref(std::string_view cell, int32_t x, int32_t y, const RefOptions& options = {});
  // Array reference: origin, the end of the columns and the end of the rows.
  GdsWriter& aref(std::string_view cell, int16_t columns, int16_t rows, Point origin,
                  Point column_end, Point row_end, const RefOptions& options = {});

  // Writes the "$$$CONTEXT_INFO$$$" structure with one reference per cell
  // and, when given, one boundary (layer 0, datatype 0) whose properties hold
  // the layout-wide entries, one each (as the current layout library lists
  // cross-sections and settings).
  GdsWriter& context_info(const std::vector<CellMeta>& cells,
                          const std::vector<std::string>& layout_entries = {});

  // Appends one raw record.
  GdsWriter& record(uint8_t type, uint8_t data_type, std::string_view payload = {});

  // Closes an open structure, writes ENDLIB and returns the stream.
  std::string finish();

  // Writes bytes to a file; false on failure.
  static bool write_file(const std::string& path, std::string_view bytes);

 private:
  void transform(const RefOptions& options);
  void properties(const RefOptions& options);
  void xy(const std::vector<Point>& points);

  std::string out_;
  bool in_cell_ = false;
};

// Byte-level helpers for hand-made (also malformed) streams.
namespace gds_bytes {
// Header (length, type, data type) and payload; the length is computed.
std::string record(uint8_t type, uint8_t data_type, std::string_view payload = {});
std::string int16s(std::initializer_list<int16_t> values);
std::string int32s(std::initializer_list<int32_t> values);
std::string points(const std::vector<Point>& points);
// GDSII 8-byte real: sign, excess-64 base-16 exponent, 56-bit mantissa. Exact
// for every double in the format's range.
std::string real8(double value);
// Padded with one NUL to an even length.
std::string ascii(std::string_view s);
// HEADER, BGNLIB, LIBNAME and UNITS; by default a 1 nm database unit.
std::string library_start(double dbu_m = 1e-9, double user_unit_m = 1e-6,
                          std::string_view name = "LIB");
}  // namespace gds_bytes

}  // namespace tessik_test
