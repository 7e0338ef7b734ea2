/*
 * Parses a GDSII stream into flat tables of structures, elements, properties, transformations and
 * path parameters that record byte offsets into the library's own bytes rather than copies.
 * GdsLibrary::parse gives the bytes to a GdsReader: run reads the library-level records, calls
 * structure at each BGNSTR, and structure calls element for each element record. Every step reads
 * records through next, which checks each header and length before anything reads the payload. The
 * first failure stores a message ending in the byte offset and ends the pass, and parse turns that
 * message into a GDS error. When elements_of names a structure, only that structure's elements and
 * their side tables are stored, but the counters advance as in a full parse.
 */
#include "core/gds/library.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text.h"

namespace tessik_core::gds {

namespace {

// Record types of the GDSII stream format (the byte after the length).
enum RecordType : uint8_t {
  kHeader = 0x00,
  kBgnLib = 0x01,
  kLibName = 0x02,
  kUnits = 0x03,
  kEndLib = 0x04,
  kBgnStr = 0x05,
  kStrName = 0x06,
  kEndStr = 0x07,
  kBoundary = 0x08,
  kPath = 0x09,
  kSref = 0x0A,
  kAref = 0x0B,
  kText = 0x0C,
  kLayer = 0x0D,
  kDataType = 0x0E,
  kWidth = 0x0F,
  kXy = 0x10,
  kEndEl = 0x11,
  kSname = 0x12,
  kColRow = 0x13,
  kNode = 0x15,
  kTextType = 0x16,
  kPresentation = 0x17,
  kString = 0x19,
  kStrans = 0x1A,
  kMag = 0x1B,
  kAngle = 0x1C,
  kRefLibs = 0x1F,
  kFonts = 0x20,
  kPathType = 0x21,
  kGenerations = 0x22,
  kAttrTable = 0x23,
  kStypTable = 0x24,
  kElFlags = 0x26,
  kElKey = 0x27,
  kNodeType = 0x2A,
  kPropAttr = 0x2B,
  kPropValue = 0x2C,
  kBox = 0x2D,
  kBoxType = 0x2E,
  kPlex = 0x2F,
  kBgnExtn = 0x30,
  kEndExtn = 0x31,
  kStrClass = 0x34,
  kFormat = 0x36,
  kMask = 0x37,
  kEndMasks = 0x38,
  kLibDirSize = 0x39,
  kSrfName = 0x3A,
  kLibSecur = 0x3B,
  kLastKnown = 0x45,
};

// Indexed by the record type byte and used only in messages; it also names types that have no enum
// entry, so every type up to kLastKnown has a name.
constexpr const char* kRecordNames[] = {
    "HEADER",    "BGNLIB",         "LIBNAME",      "UNITS",      "ENDLIB",      "BGNSTR",
    "STRNAME",   "ENDSTR",         "BOUNDARY",     "PATH",       "SREF",        "AREF",
    "TEXT",      "LAYER",          "DATATYPE",     "WIDTH",      "XY",          "ENDEL",
    "SNAME",     "COLROW",         "TEXTNODE",     "NODE",       "TEXTTYPE",    "PRESENTATION",
    "SPACING",   "STRING",         "STRANS",       "MAG",        "ANGLE",       "UINTEGER",
    "USTRING",   "REFLIBS",        "FONTS",        "PATHTYPE",   "GENERATIONS", "ATTRTABLE",
    "STYPTABLE", "STRTYPE",        "ELFLAGS",      "ELKEY",      "LINKTYPE",    "LINKKEYS",
    "NODETYPE",  "PROPATTR",       "PROPVALUE",    "BOX",        "BOXTYPE",     "PLEX",
    "BGNEXTN",   "ENDEXTN",        "TAPENUM",      "TAPECODE",   "STRCLASS",    "RESERVED",
    "FORMAT",    "MASK",           "ENDMASKS",     "LIBDIRSIZE", "SRFNAME",     "LIBSECUR",
    "BORDER",    "SOFTFENCE",      "HARDFENCE",    "SOFTWIRE",   "HARDWIRE",    "PATHPORT",
    "NODEPORT",  "USERCONSTRAINT", "SPACER_ERROR", "CONTACT",
};
// Keeps the table and kLastKnown in step; a missing or extra entry would shift every later name.
static_assert(std::size(kRecordNames) == kLastKnown + 1);

// Bounds the table lookup, so any type above kLastKnown prints as "?".
const char* record_name(uint8_t type) { return type <= kLastKnown ? kRecordNames[type] : "?"; }

// GDSII integers are big-endian: bytes 0x01 0x02 give 258.
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Reads the same 16 bits as two's complement, so bytes 0xFF 0xFF give -1.
int16_t be16s(const unsigned char* p) { return static_cast<int16_t>(be16(p)); }
int32_t be32s(const unsigned char* p) { return PointList::be32(p); }

// A name from the file, quoted for a message: printable ASCII kept, other
// bytes escaped, long names cut.
std::string quoted(std::string_view s) {
  std::string out = "'";
  size_t n = 0;
  for (unsigned char c : s) {
    // Counts bytes, not characters: the 81st byte ends the text with "...", so at most 80 bytes of
    // the name appear, some of them escaped.
    if (++n > 80) {
      out += "...";
      break;
    }
    // The quote and the backslash are escaped as well, so the quoted text reads the same way in
    // every case; a NUL byte appears as \x00.
    if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // The escape is four characters plus the terminator, well inside the buffer.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "'";
}

// A view of one record; data points into the library bytes and is valid only while those bytes
// live.
struct Record {
  uint64_t offset;            // of the record header
  const unsigned char* data;  // payload
  uint32_t size;              // payload bytes
  uint8_t type;
};

}  // namespace

std::string_view element_kind_name(ElementKind kind) {
  switch (kind) {
    case ElementKind::Boundary:
      return "BOUNDARY";
    case ElementKind::Path:
      return "PATH";
    case ElementKind::Box:
      return "BOX";
    case ElementKind::Node:
      return "NODE";
    case ElementKind::Text:
      return "TEXT";
    case ElementKind::Sref:
      return "SREF";
    case ElementKind::Aref:
      return "AREF";
  }
  return "?";
}

// Reads a GDSII 8-byte real: a sign bit, a 7-bit base-16 exponent biased by 64 and a 56-bit
// mantissa. Example: first byte 0x41 gives exponent 1, and a mantissa of 2^52 gives ldexp(2^52, 4
// - 56), which is 1.0.
double decode_real8(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 56) & 0x7f) - 64;
  const uint64_t mantissa = bits & 0x00ffffffffffffffULL;
  // value = mantissa / 2^56 * 16^exponent. The integer-to-double conversion is
  // the only rounding; the power of two is exact (2^-312 .. 2^252 are normal).
  const double v = std::ldexp(static_cast<double>(mantissa), 4 * exponent - 56);
  return negative ? -v : v;
}

// An element's properties sit next to each other in properties_, from property_begin for
// property_count entries; the range carries this library so values can be read from its bytes.
GdsLibrary::PropertyRange GdsLibrary::properties(const Element& e) const {
  const PropertyRecord* begin = properties_.data() + e.property_begin;
  return {this, begin, begin + e.property_count};
}

// The flags come from the element itself. Magnification and angle are read only for SREF, AREF and
// TEXT elements that have an extra slot, because for PATH elements the same slot indexes paths_.
// Otherwise the Transform defaults stand.
Transform GdsLibrary::transform(const Element& e) const {
  Transform t;
  t.reflection = (e.flags & Element::kReflection) != 0;
  t.absolute_magnification = (e.flags & Element::kAbsoluteMagnification) != 0;
  t.absolute_angle = (e.flags & Element::kAbsoluteAngle) != 0;
  if (e.extra != Element::kNone &&
      (e.kind == ElementKind::Sref || e.kind == ElementKind::Aref || e.kind == ElementKind::Text)) {
    t.magnification = mag_angles_[e.extra].magnification;
    t.angle = mag_angles_[e.extra].angle;
  }
  return t;
}

PathParams GdsLibrary::path_params(const Element& e) const {
  // The kind check keeps the shared extra index from reading mag_angles_ slots as path parameters.
  if (e.extra != Element::kNone && e.kind == ElementKind::Path) return paths_[e.extra];
  return {};
}

// first_structure_ is filled only at ENDLIB and keeps the first structure of each name, so a
// duplicated name finds the one earliest in the file; an unknown name gives null.
const Structure* GdsLibrary::find_structure(std::string_view name) const {
  auto it = first_structure_.find(name);
  return it == first_structure_.end() ? nullptr : &structures_[it->second];
}

// One pass over the records. Every record is checked for a sane length before
// its payload is read; a failure stops the pass with the offending offset.
class GdsReader {
 public:
  // The base pointer and size are taken from the library now, so its bytes must already be in
  // place when the reader is built. limit_ caps the expanded instance count and depends on the
  // file size.
  GdsReader(GdsLibrary& lib, std::optional<std::string_view> elements_of)
      : lib_(lib),
        base_(reinterpret_cast<const unsigned char*>(lib.base())),
        size_(lib.bytes_.size),
        limit_(GdsLibrary::instance_limit(size_)),
        elements_of_(elements_of) {}

  bool run();
  std::string error;

 private:
  // Always returns false, so callers can write return fail(...); the message ends with " at byte
  // N".
  bool fail(uint64_t offset, const std::string& what) {
    error = what + " at byte " + std::to_string(offset);
    return false;
  }

  // Reads the next record into `r`. False at the end of the data (eof_ set)
  // or on a malformed header (error set).
  bool next(Record& r) {
    // Fewer than four bytes left. Exactly zero left is a normal end; for example, size 10 at
    // position 8 fails with "truncated record header (2 bytes left)".
    if (pos_ + 4 > size_) {
      if (pos_ == size_) {
        eof_ = true;
        return false;
      }
      return fail(pos_,
                  "truncated record header (" + std::to_string(size_ - pos_) + " bytes left)");
    }
    const unsigned char* h = base_ + pos_;
    const uint32_t length = be16(h);
    // The length counts the 4-byte header, so a length of 0 would leave pos_ where it is and read
    // the same record forever.
    if (length < 4) return fail(pos_, "record length " + std::to_string(length) + " below 4");
    if (length & 1) return fail(pos_, "odd record length " + std::to_string(length));
    // Types above kLastKnown are rejected here, so every record that passes has an entry in
    // kRecordNames.
    if (h[2] > kLastKnown) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "unknown record type 0x%02x", h[2]);
      return fail(pos_, buf);
    }
    // Both terms are 64-bit and the length is at most 65535, so the sum cannot wrap.
    if (pos_ + length > size_) {
      return fail(pos_, std::string("truncated ") + record_name(h[2]) + " record: length " +
                            std::to_string(length) + " runs past the end of the file (" +
                            std::to_string(size_) + " bytes)");
    }
    r.offset = pos_;
    r.data = h + 4;
    r.size = length - 4;
    r.type = h[2];
    pos_ += length;
    return true;
  }

  // Checks only a minimum: payload bytes beyond it are accepted and ignored.
  bool need(const Record& r, uint32_t bytes) {
    if (r.size >= bytes) return true;
    return fail(r.offset, std::string(record_name(r.type)) +
                              " record too short: " + std::to_string(r.size) +
                              " data bytes, expected " + std::to_string(bytes));
  }

  // Payload of a string record without the padding NULs at its end.
  static uint32_t string_length(const Record& r) {
    // Example: the payload "AB\0\0" gives 2. A payload made only of NULs gives 0.
    uint32_t n = r.size;
    while (n > 0 && r.data[n - 1] == 0) --n;
    return n;
  }
  uint64_t offset_of(const unsigned char* p) const { return static_cast<uint64_t>(p - base_); }

  // The text of a string record as a TextRef; a text that is not UTF-8 is
  // repaired into the side store.
  TextRef text_of(const Record& r) {
    // Valid UTF-8 gives a TextRef that points into the file bytes. Otherwise a repaired copy is
    // appended to a deque created on first use, whose elements stay in place as it grows, and the
    // ref holds kRepaired ORed with the copy's index.
    const uint32_t length = string_length(r);
    const std::string_view raw(reinterpret_cast<const char*>(r.data), length);
    if (pl_netlist::is_valid_utf8(raw)) return {offset_of(r.data), length};
    std::string repaired;
    pl_netlist::to_valid_utf8(raw, repaired);
    if (!lib_.repaired_) lib_.repaired_ = std::make_shared<std::deque<std::string>>();
    lib_.repaired_->push_back(std::move(repaired));
    return {kRepaired | (lib_.repaired_->size() - 1),
            static_cast<uint32_t>(lib_.repaired_->back().size())};
  }

  // SNAME or STRING of an element. Elements that are not kept are not
  // repaired (their texts are never read).
  void set_ref(Element& e, const Record& r) {
    if (!keep_) return;
    const TextRef t = text_of(r);
    e.ref_offset = t.offset;
    // A payload is under 65536 bytes, so a direct text's length fits the 16-bit field.
    e.ref_length = static_cast<uint16_t>(t.offset & kRepaired ? 0 : t.length);
  }

  bool index_fits(uint64_t count, const char* what, uint64_t offset) {
    // Counts must stay below kNone, which the element fields use to mean "no entry", so no real
    // index can collide with it.
    if (count < Element::kNone) return true;
    return fail(offset, std::string("too many ") + what);
  }

  bool structure(const Record& bgnstr);
  bool element(const Record& start, ElementKind kind, std::string_view structure_name);

  GdsLibrary& lib_;
  const unsigned char* base_;
  uint64_t size_;
  uint64_t limit_;
  std::optional<std::string_view> elements_of_;
  bool keep_ = true;  // store the elements of the current structure
  // Table sizes as a full parse would have them, kept or not, so that the
  // limits fail at the same record either way.
  uint64_t elements_ = 0;
  uint64_t properties_ = 0;
  uint64_t mag_angles_ = 0;
  uint64_t paths_ = 0;
  // Byte offset of the next record header.
  uint64_t pos_ = 0;
  bool eof_ = false;
};

bool GdsReader::run() {
  if (size_ == 0) return fail(0, "empty file, not a GDSII stream");
  // A stream starts with HEADER, an int16 record; anything else is not GDSII.
  if (!GdsLibrary::starts_as_stream({reinterpret_cast<const char*>(base_), size_})) {
    return fail(0, "not a GDSII stream (no HEADER record)");
  }
  Record r{};
  // Consumes the HEADER record that starts_as_stream already checked; its payload is not read.
  if (!next(r)) return false;
  // UNITS must come before any structure and before ENDLIB.
  bool have_units = false;
  for (;;) {
    if (!next(r)) {
      return eof_ ? fail(size_, "missing ENDLIB: the file ends") : false;
    }
    switch (r.type) {
      // Library-level records that are accepted in any order and number and then skipped.
      case kBgnLib:
      case kRefLibs:
      case kFonts:
      case kAttrTable:
      case kGenerations:
      case kStypTable:
      case kFormat:
      case kMask:
      case kEndMasks:
      case kLibDirSize:
      case kSrfName:
      case kLibSecur:
        break;
      case kLibName:
        // A repeated LIBNAME replaces the earlier one.
        lib_.name_ = text_of(r);
        break;
      case kUnits: {
        // Two 8-byte reals: user units per database unit, then metres per database unit; only the
        // second is checked.
        if (!need(r, 16)) return false;
        const double user = decode_real8(r.data);
        const double meters = decode_real8(r.data + 8);
        // The negated comparison also rejects NaN, because every comparison with NaN is false.
        // isfinite rejects infinity, and zero or a negative value fails as well.
        if (!(meters > 0.0) || !std::isfinite(meters)) {
          return fail(r.offset, "UNITS database unit of " + std::to_string(meters) +
                                    " m is not a positive number");
        }
        lib_.user_unit_ = user;
        lib_.dbu_meters_ = meters;
        have_units = true;
        break;
      }
      case kBgnStr:
        if (!have_units) return fail(r.offset, "BGNSTR before the UNITS record");
        if (!structure(r)) return false;
        break;
      case kEndLib:
        if (!have_units) return fail(r.offset, "library without a UNITS record ends");
        // Bytes after ENDLIB (tape padding) are not part of the library.
        for (uint32_t i = 0; i < lib_.structures_.size(); ++i) {
          lib_.first_structure_.try_emplace(std::string(lib_.structure_name(lib_.structures_[i])),
                                            i);
        }
        return true;
      default:
        return fail(r.offset, std::string("unexpected ") + record_name(r.type) +
                                  " record outside a structure");
    }
  }
}

bool GdsReader::structure(const Record& bgnstr) {
  Record r{};
  // STRNAME must be the very next record after BGNSTR.
  if (!next(r)) return eof_ ? fail(size_, "missing STRNAME: the file ends after BGNSTR") : false;
  if (r.type != kStrName) {
    return fail(r.offset,
                std::string("BGNSTR followed by ") + record_name(r.type) + " instead of STRNAME");
  }
  // Checks the structure count against kNone before this structure is added.
  if (!index_fits(lib_.structures_.size(), "structures", r.offset)) return false;
  Structure s;
  s.name = text_of(r);
  s.offset = bgnstr.offset;
  // Elements of a structure that is not kept are never stored, so its range is empty: begin equals
  // end.
  s.element_begin = static_cast<uint32_t>(lib_.elements_.size());
  const std::string_view name = lib_.text(s.name);
  // Decided for each structure. With a filter, every structure of that name is kept, duplicates
  // included; the structure entry itself is stored either way.
  keep_ = !elements_of_ || name == *elements_of_;
  for (;;) {
    if (!next(r)) {
      return eof_ ? fail(size_, "missing ENDSTR: the file ends inside structure " + quoted(name))
                  : false;
    }
    switch (r.type) {
      case kBoundary:
        if (!element(r, ElementKind::Boundary, name)) return false;
        break;
      case kPath:
        if (!element(r, ElementKind::Path, name)) return false;
        break;
      case kSref:
        if (!element(r, ElementKind::Sref, name)) return false;
        break;
      case kAref:
        if (!element(r, ElementKind::Aref, name)) return false;
        break;
      case kText:
        if (!element(r, ElementKind::Text, name)) return false;
        break;
      case kNode:
        if (!element(r, ElementKind::Node, name)) return false;
        break;
      case kBox:
        if (!element(r, ElementKind::Box, name)) return false;
        break;
      // STRCLASS is accepted and ignored.
      case kStrClass:
        break;
      case kEndStr:
        // A structure enters the table only at its ENDSTR, so one that fails partway through is
        // never added.
        s.element_end = static_cast<uint32_t>(lib_.elements_.size());
        lib_.structures_.push_back(s);
        return true;
      // A new structure or the library's end before ENDSTR is reported as a missing ENDSTR rather
      // than as an unexpected record.
      case kBgnStr:
      case kEndLib:
        return fail(r.offset, std::string("missing ENDSTR: ") + record_name(r.type) +
                                  " inside structure " + quoted(name));
      default:
        return fail(r.offset, std::string("unexpected ") + record_name(r.type) +
                                  " record in structure " + quoted(name));
    }
  }
}

// Gathers the element's records into e and local state up to ENDEL, checks the required parts
// there, and only then stores the element and its transformation or path entry.
bool GdsReader::element(const Record& start, ElementKind kind, std::string_view structure_name) {
  // Built only for messages; the common path never touches it.
  const std::string_view kind_view = element_kind_name(kind);
  // The kind's name is turned into a string only when a message is built.
  const auto kind_name = [&] { return std::string(kind_view); };
  // Uses the full-parse count, so the limit fails at the same record whether or not elements are
  // kept.
  if (!index_fits(elements_, "elements", start.offset)) return false;
  Element e;
  e.kind = kind;
  // The element's properties will be appended one after another from this index.
  e.property_begin = static_cast<uint32_t>(lib_.properties_.size());
  const bool is_ref = kind == ElementKind::Sref || kind == ElementKind::Aref;
  bool have_xy = false, have_sname = false, have_colrow = false;
  bool have_mag_angle = false, have_path = false;
  GdsLibrary::MagAngle mag_angle;
  PathParams path;
  bool pending_attr = false;
  PropertyRecord prop;
  Record r{};
  for (;;) {
    if (!next(r)) {
      return eof_ ? fail(size_, "missing ENDEL: the file ends inside the " + kind_name() +
                                    " element begun at byte " + std::to_string(start.offset))
                  : false;
    }
    // PROPATTR must be followed directly by PROPVALUE; any other record fails.
    if (pending_attr && r.type != kPropValue) {
      return fail(r.offset, std::string("PROPATTR followed by ") + record_name(r.type) +
                                " instead of PROPVALUE");
    }
    switch (r.type) {
      case kLayer:
        if (!need(r, 2)) return false;
        e.layer = be16s(r.data);
        break;
      case kDataType:
      // All four type records fill the same field, and a later one overwrites an earlier one.
      case kTextType:
      case kNodeType:
      case kBoxType:
        if (!need(r, 2)) return false;
        e.data_type = be16s(r.data);
        break;
      case kXy:
        // Each point is 8 bytes, two 32-bit coordinates; only one XY record is allowed per
        // element.
        if (r.size % 8 != 0) {
          return fail(r.offset, "XY record of " + std::to_string(r.size) +
                                    " data bytes is not a whole number of points");
        }
        if (have_xy) return fail(r.offset, "second XY record in one " + kind_name() + " element");
        have_xy = true;
        // Only the offset is stored; the points are read from the bytes later.
        e.xy_offset = offset_of(r.data);
        e.point_count = static_cast<uint16_t>(r.size / 8);  // record length < 65536
        break;
      case kSname:
        // SNAME on an element that is not a reference is accepted and ignored, as STRING is on any
        // element other than TEXT.
        if (is_ref) {
          have_sname = true;
          set_ref(e, r);
        }
        break;
      case kString:
        if (kind == ElementKind::Text) set_ref(e, r);
        break;
      case kColRow:
        if (!need(r, 4)) return false;
        have_colrow = true;
        // Columns come first, then rows, both signed; values below 1 are not rejected here but
        // expand to zero instances below.
        e.columns = be16s(r.data);
        e.rows = be16s(r.data + 2);
        break;
      case kStrans: {
        if (!need(r, 2)) return false;
        const uint16_t bits = be16(r.data);
        // The flags are cleared before they are rebuilt, so a second STRANS replaces the first.
        e.flags = 0;
        if (bits & 0x8000) e.flags |= Element::kReflection;
        if (bits & 0x0004) e.flags |= Element::kAbsoluteMagnification;
        if (bits & 0x0002) e.flags |= Element::kAbsoluteAngle;
        break;
      }
      case kMag:
        if (!need(r, 8)) return false;
        mag_angle.magnification = decode_real8(r.data);
        // MAG and ANGLE share one entry; either record alone is enough to create it.
        have_mag_angle = true;
        break;
      case kAngle:
        if (!need(r, 8)) return false;
        mag_angle.angle = decode_real8(r.data);
        have_mag_angle = true;
        break;
      case kWidth:
        if (!need(r, 4)) return false;
        path.width = be32s(r.data);
        // WIDTH, PATHTYPE and both extensions mark the element as having path parameters, which
        // are stored only for PATH elements.
        have_path = true;
        break;
      case kPathType:
        if (!need(r, 2)) return false;
        path.path_type = be16s(r.data);
        have_path = true;
        break;
      case kBgnExtn:
      case kEndExtn:
        if (!need(r, 4)) return false;
        (r.type == kBgnExtn ? path.begin_extension : path.end_extension) = be32s(r.data);
        have_path = true;
        break;
      case kPresentation:
      // Accepted and skipped.
      case kElFlags:
      case kPlex:
      case kElKey:
        break;
      case kPropAttr:
        if (!need(r, 2)) return false;
        prop.attribute = be16s(r.data);
        pending_attr = true;
        break;
      case kPropValue:
        if (!pending_attr) return fail(r.offset, "PROPVALUE without a PROPATTR before it");
        pending_attr = false;
        if (!index_fits(properties_, "properties", r.offset)) return false;
        // property_count is 16 bits, so the check runs before the increment.
        if (e.property_count == 0xffff) {
          return fail(r.offset, "more than 65535 properties on one " + kind_name() + " element");
        }
        ++e.property_count;
        // Counted even when the element is not kept, to match a full parse.
        ++properties_;
        if (keep_) {
          // The value is stored as an offset and a length in the raw bytes and does not go through
          // text_of, so it is never repaired.
          prop.value_offset = offset_of(r.data);
          prop.value_length = static_cast<uint16_t>(string_length(r));
          lib_.properties_.push_back(prop);
        }
        break;
      case kEndEl: {
        // Errors found at ENDEL report the element's first byte, not the ENDEL record.
        if (!have_xy) return fail(start.offset, kind_name() + " element without an XY record");
        // Minimum point counts: AREF needs 3, SREF and TEXT need 1, and all other kinds need 0.
        const uint32_t min_points = kind == ElementKind::Aref               ? 3
                                    : (is_ref || kind == ElementKind::Text) ? 1
                                                                            : 0;
        if (e.point_count < min_points) {
          return fail(start.offset, kind_name() + " element with " + std::to_string(e.point_count) +
                                        " points in XY, needs " + std::to_string(min_points));
        }
        if (is_ref && !have_sname) {
          return fail(start.offset, kind_name() + " element without an SNAME record");
        }
        if (kind == ElementKind::Aref && !have_colrow) {
          return fail(start.offset, "AREF element without a COLROW record");
        }
        if (is_ref) {
          // SREF adds 1 and AREF adds columns times rows; a 100 x 200 array adds 20000. A product
          // of two 16-bit values cannot overflow 64 bits. The total includes structures that are
          // not kept.
          const uint64_t count =
              kind == ElementKind::Sref ? 1
              : (e.columns >= 1 && e.rows >= 1)
                  ? static_cast<uint64_t>(e.columns) * static_cast<uint64_t>(e.rows)
                  : 0;
          lib_.instance_count_ += count;
          if (lib_.instance_count_ > limit_) {
            return fail(start.offset, kind_name() + " in structure " + quoted(structure_name) +
                                          " expands the layout to more than " +
                                          std::to_string(limit_) + " instances (array of " +
                                          std::to_string(e.columns) + " x " +
                                          std::to_string(e.rows) + ")");
          }
        }
        if (have_mag_angle && (is_ref || kind == ElementKind::Text)) {
          // The post-increment checks the count before this entry. MAG and ANGLE on elements that
          // are not references or TEXT are dropped.
          if (!index_fits(mag_angles_++, "transformations", start.offset)) return false;
          if (keep_) {
            e.extra = static_cast<uint32_t>(lib_.mag_angles_.size());
            lib_.mag_angles_.push_back(mag_angle);
          }
        } else if (have_path && kind == ElementKind::Path) {
          if (!index_fits(paths_++, "paths", start.offset)) return false;
          if (keep_) {
            e.extra = static_cast<uint32_t>(lib_.paths_.size());
            lib_.paths_.push_back(path);
          }
        }
        ++elements_;
        if (keep_) lib_.elements_.push_back(e);
        return true;
      }
      case kBoundary:
      case kPath:
      case kSref:
      case kAref:
      case kText:
      case kNode:
      case kBox:
      case kEndStr:
      case kBgnStr:
      case kEndLib:
        // A record that starts an element or closes a structure or the library, met before ENDEL,
        // is reported as a missing ENDEL.
        return fail(r.offset, std::string("missing ENDEL: ") + record_name(r.type) +
                                  " inside the " + kind_name() + " element begun at byte " +
                                  std::to_string(start.offset));
      default:
        return fail(r.offset, std::string("unexpected ") + record_name(r.type) + " record in a " +
                                  kind_name() + " element");
    }
  }
}

bool GdsLibrary::starts_as_stream(std::string_view bytes) {
  // Checks only that the third byte is the HEADER type and the fourth marks a 16-bit integer
  // payload; the length is left to next.
  return bytes.size() >= 4 && bytes[2] == kHeader && bytes[3] == 0x02;
}

Result<GdsLibrary> GdsLibrary::parse(std::string bytes) {
  // Parses the whole library, with no structure filter.
  return parse(SharedBytes::from_string(std::move(bytes)));
}

Result<GdsLibrary> GdsLibrary::parse(SharedBytes bytes,
                                     std::optional<std::string_view> elements_of) {
  GdsLibrary lib;
  // The bytes must be moved in before the reader is built, because the reader copies their base
  // pointer and size.
  lib.bytes_ = std::move(bytes);
  GdsReader reader(lib, elements_of);
  bool ok = false;
  try {
    ok = reader.run();
  } catch (const std::bad_alloc&) {
    return TessikError::gds("out of memory while reading the library");
  }
  if (!ok) return TessikError::gds(std::move(reader.error));
  // The tables hold offsets into the bytes rather than pointers, so moving the library into the
  // result keeps them valid.
  return lib;
}

}  // namespace tessik_core::gds
