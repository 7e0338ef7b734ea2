/*
 * Builds GDSII byte streams in memory for tests. The gds_bytes helpers encode big-endian integers,
 * points, the format's base-16 eight-byte reals and even-padded strings, and wrap each payload in
 * a record that starts with a two-byte length. GdsWriter appends records to one buffer that its
 * constructor starts with the library header. begin_cell and end_cell bracket a cell, and each
 * element method writes its header, layer, optional transform, XY and properties, then an
 * end-element record. Cell metadata (cross sections, ports, pins, raw entries) is rendered as text
 * entries and stored as properties of references placed in a context cell. finish closes any open
 * cell, ends the library and hands the buffer back.
 */
#include "gds_writer.h"

#include <cmath>
#include <fstream>

namespace tessik_test {

namespace gds_bytes {

namespace {
// Writes big-endian, high byte first, so 0x1234 becomes the bytes 12 34.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}
// High half first, which gives four big-endian bytes.
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v & 0xffff));
}
}  // namespace

// The length counts the four header bytes plus the payload, so a record with no payload encodes
// its length as 00 04.
std::string record(uint8_t type, uint8_t data_type, std::string_view payload) {
  std::string out;
  out.reserve(4 + payload.size());
  put16(out, static_cast<uint16_t>(4 + payload.size()));
  out += static_cast<char>(type);
  out += static_cast<char>(data_type);
  out.append(payload);
  return out;
}

// Each value's two's-complement bits are written big-endian, so -1 becomes ff ff.
std::string int16s(std::initializer_list<int16_t> values) {
  std::string out;
  for (int16_t v : values) put16(out, static_cast<uint16_t>(v));
  return out;
}

std::string int32s(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) put32(out, static_cast<uint32_t>(v));
  return out;
}

// Each point takes eight bytes, x before y, each truncated to 32 bits.
std::string points(const std::vector<Point>& pts) {
  std::string out;
  out.reserve(8 * pts.size());
  for (const Point& p : pts) {
    put32(out, static_cast<uint32_t>(p.x));
    put32(out, static_cast<uint32_t>(p.y));
  }
  return out;
}

// Packs a sign bit, a seven-bit base-16 exponent biased by 64 and a 56-bit mantissa; zero, NaN and
// infinities all give all-zero bits. Example 1.0: frexp gives e2 = 1, so e16 = 1 and mantissa =
// 2^52, giving 0x4110000000000000, since 2^52 / 2^56 * 16 = 1.
std::string real8(double value) {
  uint64_t bits = 0;
  if (value != 0.0 && std::isfinite(value)) {
    const bool negative = value < 0;
    int e2 = 0;
    std::frexp(std::fabs(value), &e2);  // |value| = m * 2^e2, m in [0.5, 1)
    // Smallest base-16 exponent with 16^e > |value|: e = ceil(e2 / 4).
    int e16 = e2 >= 0 ? (e2 + 3) / 4 : -((-e2) / 4);
    // mantissa = |value| * 2^(56 - 4 e) lies in [2^52, 2^56) and is an
    // integer, since a double has 53 significant bits.
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(std::fabs(value), 56 - 4 * e16));
    // An exponent too large for seven bits clamps to the largest magnitude, while one too small
    // clears the mantissa and exponent field but keeps the sign bit.
    if (e16 + 64 > 127) {
      e16 = 63, mantissa = 0x00ffffffffffffffULL;  // saturate
    } else if (e16 + 64 < 0) {
      e16 = -64, mantissa = 0;
    }
    bits = (negative ? (uint64_t{1} << 63) : 0) | (uint64_t(e16 + 64) << 56) | mantissa;
  }
  std::string out;
  put32(out, static_cast<uint32_t>(bits >> 32));
  put32(out, static_cast<uint32_t>(bits & 0xffffffffu));
  return out;
}

// Pads odd lengths with one NUL so records stay even-sized: "abc" becomes four bytes and "ab"
// stays two.
std::string ascii(std::string_view s) {
  std::string out(s);
  if (out.size() % 2 != 0) out += '\0';
  return out;
}

// UNITS holds the database unit in user units, then in meters; for example dbu 1e-9 and user unit
// 1e-6 give 0.001 and 1e-9. The BGNLIB stamps are fixed, so equal input gives equal bytes.
std::string library_start(double dbu_m, double user_unit_m, std::string_view name) {
  const std::string dates = int16s({2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0});
  return record(kGdsHeader, kGdsInt16, int16s({600})) + record(kGdsBgnLib, kGdsInt16, dates) +
         record(kGdsLibName, kGdsAscii, ascii(name)) +
         record(kGdsUnits, kGdsReal8, real8(dbu_m / user_unit_m) + real8(dbu_m));
}

}  // namespace gds_bytes

namespace {

// Uses the prefix 'm' when mirrored and 'r' otherwise, followed by the rotation and then x,y.
void append_trans(std::string& out, const PortMeta& p) {
  out += "[trans:";
  out += p.mirrored ? 'm' : 'r';
  out += std::to_string(p.rotation) + ' ' + std::to_string(p.x) + ',' + std::to_string(p.y) + ']';
}

}  // namespace

// Each optional field is written only when non-empty and ends in a comma; 'trans' always comes
// last, so no comma trails before the closing brace.
std::string port_entry(size_t index, const PortMeta& p) {
  std::string s = "META('moldkit:ports:" + std::to_string(index) + "')={";
  if (!p.cross_section.empty()) s += "'cross_section'=>'" + p.cross_section + "',";
  if (!p.name.empty()) s += "'name'=>'" + p.name + "',";
  if (!p.port_type.empty()) s += "'port_type'=>'" + p.port_type + "',";
  s += "'trans'=>";
  append_trans(s, p);
  return s + "}";
}

// Port indices are joined with commas, each prefixed #l; an empty list gives ().
std::string pin_entry(size_t index, const PinMeta& pin) {
  std::string s = "META('moldkit:pins:" + std::to_string(index) + "')={";
  if (!pin.name.empty()) s += "'name'=>'" + pin.name + "',";
  if (!pin.pin_type.empty()) s += "'pin_type'=>'" + pin.pin_type + "',";
  s += "'ports'=>(";
  for (size_t i = 0; i < pin.ports.size(); ++i) {
    if (i != 0) s += ',';
    s += "#l" + std::to_string(pin.ports[i]);
  }
  return s + ")}";
}

std::string cross_section_entry(const CrossSectionMeta& xs) {
  return "META('moldkit:cross_section:" + xs.name + "')={'layer'=>(#l1,#l0),'name'=>'" + xs.name +
         "','width'=>#l" + std::to_string(xs.width) + "}";
}

namespace {

// The order is cross sections, ports, pins, then raw entries; port and pin indices restart at 0
// for each cell.
std::vector<std::string> entries(const CellMeta& cell) {
  std::vector<std::string> out;
  for (const auto& xs : cell.cross_sections) out.push_back(cross_section_entry(xs));
  for (size_t i = 0; i < cell.ports.size(); ++i) out.push_back(port_entry(i, cell.ports[i]));
  for (size_t i = 0; i < cell.pins.size(); ++i) out.push_back(pin_entry(i, cell.pins[i]));
  out.insert(out.end(), cell.raw_entries.begin(), cell.raw_entries.end());
  return out;
}

}  // namespace

// Every entry, the last included, is followed by a NUL; a cell with no entries gives an empty
// string.
std::string metadata_text(const CellMeta& cell) {
  std::string text;
  for (const std::string& e : entries(cell)) {
    text += e;
    text += '\0';
  }
  return text;
}

using gds_bytes::ascii;
using gds_bytes::int16s;
using gds_bytes::int32s;
using gds_bytes::real8;

GdsWriter::GdsWriter(double dbu_m, double user_unit_m, std::string_view library_name)
    : out_(gds_bytes::library_start(dbu_m, user_unit_m, library_name)) {}

GdsWriter& GdsWriter::record(uint8_t type, uint8_t data_type, std::string_view payload) {
  out_ += gds_bytes::record(type, data_type, payload);
  return *this;
}

// Closes an open cell first, so cells never nest.
GdsWriter& GdsWriter::begin_cell(std::string_view name) {
  if (in_cell_) end_cell();
  record(kGdsBgnStr, kGdsInt16, int16s({2024, 1, 1, 0, 0, 0, 2024, 1, 1, 0, 0, 0}));
  record(kGdsStrName, kGdsAscii, ascii(name));
  in_cell_ = true;
  return *this;
}

// Writes ENDSTR only while a cell is open, so repeated calls, such as the one in finish, add
// nothing.
GdsWriter& GdsWriter::end_cell() {
  if (in_cell_) record(kGdsEndStr, kGdsNoData);
  in_cell_ = false;
  return *this;
}

void GdsWriter::xy(const std::vector<Point>& points) {
  record(kGdsXy, kGdsInt32, gds_bytes::points(points));
}

// STRANS is written when mirroring, forcing, a magnification other than 1 or a nonzero angle needs
// it; MAG and ANGLE appear only when they differ from those defaults or when forced. Mirroring
// sets the top bit, 0x8000.
void GdsWriter::transform(const RefOptions& o) {
  const bool write_mag = o.force_strans || o.magnification != 1.0;
  const bool write_angle = o.force_strans || o.angle != 0.0;
  if (!(o.force_strans || o.mirror || write_mag || write_angle)) return;
  record(kGdsStrans, kGdsBits, int16s({static_cast<int16_t>(o.mirror ? 0x8000 : 0)}));
  if (write_mag) record(kGdsMag, kGdsReal8, real8(o.magnification));
  if (write_angle) record(kGdsAngle, kGdsReal8, real8(o.angle));
}

// The name goes first as attribute 0, then the given properties in order, so a name plus a
// property with attribute 0 yields two attribute-0 pairs.
void GdsWriter::properties(const RefOptions& o) {
  if (o.name) {
    record(kGdsPropAttr, kGdsInt16, int16s({0}));
    record(kGdsPropValue, kGdsAscii, ascii(*o.name));
  }
  for (const GdsProperty& p : o.properties) {
    record(kGdsPropAttr, kGdsInt16, int16s({p.attribute}));
    record(kGdsPropValue, kGdsAscii, ascii(p.value));
  }
}

GdsWriter& GdsWriter::boundary(int16_t layer, int16_t datatype, const std::vector<Point>& points,
                               const std::vector<GdsProperty>& props) {
  record(kGdsBoundary, kGdsNoData);
  record(kGdsLayer, kGdsInt16, int16s({layer}));
  record(kGdsDataType, kGdsInt16, int16s({datatype}));
  xy(points);
  properties(RefOptions{.properties = props});
  return record(kGdsEndEl, kGdsNoData);
}

// Five points, repeating the first corner to close the ring.
GdsWriter& GdsWriter::rect(int16_t layer, int16_t datatype, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1) {
  return boundary(layer, datatype, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

GdsWriter& GdsWriter::path(int16_t layer, int16_t datatype, int32_t width,
                           const std::vector<Point>& points, int16_t path_type) {
  record(kGdsPath, kGdsNoData);
  record(kGdsLayer, kGdsInt16, int16s({layer}));
  record(kGdsDataType, kGdsInt16, int16s({datatype}));
  record(kGdsPathType, kGdsInt16, int16s({path_type}));
  record(kGdsWidth, kGdsInt32, int32s({width}));
  xy(points);
  return record(kGdsEndEl, kGdsNoData);
}

GdsWriter& GdsWriter::box(int16_t layer, int16_t box_type, const std::vector<Point>& points) {
  record(kGdsBox, kGdsNoData);
  record(kGdsLayer, kGdsInt16, int16s({layer}));
  record(kGdsBoxType, kGdsInt16, int16s({box_type}));
  xy(points);
  return record(kGdsEndEl, kGdsNoData);
}

GdsWriter& GdsWriter::node(int16_t layer, int16_t node_type, const std::vector<Point>& points) {
  record(kGdsNode, kGdsNoData);
  record(kGdsLayer, kGdsInt16, int16s({layer}));
  record(kGdsNodeType, kGdsInt16, int16s({node_type}));
  xy(points);
  return record(kGdsEndEl, kGdsNoData);
}

GdsWriter& GdsWriter::text(int16_t layer, int16_t text_type, int32_t x, int32_t y,
                           std::string_view string, const RefOptions& options) {
  record(kGdsText, kGdsNoData);
  record(kGdsLayer, kGdsInt16, int16s({layer}));
  record(kGdsTextType, kGdsInt16, int16s({text_type}));
  transform(options);
  xy({{x, y}});
  record(kGdsString, kGdsAscii, ascii(string));
  properties(options);
  return record(kGdsEndEl, kGdsNoData);
}

// The single XY point is the placement origin of the referenced cell.
GdsWriter& GdsWriter::sref(std::string_view cell, int32_t x, int32_t y, const RefOptions& options) {
  record(kGdsSref, kGdsNoData);
  record(kGdsSname, kGdsAscii, ascii(cell));
  transform(options);
  xy({{x, y}});
  properties(options);
  return record(kGdsEndEl, kGdsNoData);
}

// The three XY points are the origin, the end of the columns and the end of the rows, in that
// order.
GdsWriter& GdsWriter::aref(std::string_view cell, int16_t columns, int16_t rows, Point origin,
                           Point column_end, Point row_end, const RefOptions& options) {
  record(kGdsAref, kGdsNoData);
  record(kGdsSname, kGdsAscii, ascii(cell));
  transform(options);
  record(kGdsColRow, kGdsInt16, int16s({columns, rows}));
  xy({origin, column_end, row_end});
  properties(options);
  return record(kGdsEndEl, kGdsNoData);
}

// Layout-wide entries ride on a small layer-0 boundary as properties numbered from 0; each listed
// cell then gets a reference at the origin that names it, carrying its entries as properties.
// begin_cell closes any cell left open beforehand.
GdsWriter& GdsWriter::context_info(const std::vector<CellMeta>& cells,
                                   const std::vector<std::string>& layout_entries) {
  begin_cell("$$$CONTEXT_INFO$$$");
  if (!layout_entries.empty()) {
    std::vector<GdsProperty> properties;
    int16_t attribute = 0;
    for (const std::string& e : layout_entries) properties.push_back({attribute++, e});
    boundary(0, 0, {{0, 0}, {0, 1}, {1, 1}, {0, 0}}, properties);
  }
  for (const CellMeta& cell : cells) {
    RefOptions options;
    int16_t attribute = 0;
    for (std::string& e : entries(cell)) {
      options.properties.push_back({attribute, std::move(e)});
      // The mask keeps attributes non-negative: after 32767 the count wraps to 0.
      attribute = static_cast<int16_t>((attribute + 1) & 0x7fff);
    }
    sref(cell.cell, 0, 0, options);
  }
  return end_cell();
}

// Ends any open cell before ENDLIB; the buffer is moved out, not copied.
std::string GdsWriter::finish() {
  end_cell();
  record(kGdsEndLib, kGdsNoData);
  return std::move(out_);
}

// Truncates any existing file; the stream's failure state is sticky, so a failed open or write
// also makes the flush result false.
bool GdsWriter::write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

}  // namespace tessik_test
