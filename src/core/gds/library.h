// GDSII stream reader. The whole file is kept in one buffer; the library is a
// handful of flat arrays that index into it, so coordinates and texts are
// never copied: points are decoded from the XY records on access and names,
// texts and property values are views into the buffer. The buffer is shared
// and immutable, so copies of a library share it and views into it stay
// valid while any copy lives.
//
// Names are text for every later stage and writer: the library, structure
// and referenced structure names and text strings are UTF-8. Older files may
// hold other encodings (Latin-1 cell names are legal GDSII); such a text is
// repaired once at parse time (each ill-formed sequence becomes U+FFFD) and
// kept in a side store, and the offsets that address it carry kRepaired.
//
// Memory is the buffer plus 40 bytes per element, 16 per property and a few
// bytes per structure. The arrays grow with realloc, which moves large blocks
// by remapping pages, so growth never holds two copies of an array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "core/file_io.h"

namespace tessik_core::gds {

// Growable array of trivially copyable values on malloc/realloc. Unlike
// std::vector its growth can move pages instead of copying them, which keeps
// the reader's peak memory close to its final size.
template <class T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray& o) { assign(o); }
  PodArray(PodArray&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) {
    o.p_ = nullptr, o.n_ = o.cap_ = 0;
  }
  PodArray& operator=(const PodArray& o) {
    if (this != &o) assign(o);
    return *this;
  }
  PodArray& operator=(PodArray&& o) noexcept {
    if (this != &o) {
      std::free(p_);
      p_ = o.p_, n_ = o.n_, cap_ = o.cap_;
      o.p_ = nullptr, o.n_ = o.cap_ = 0;
    }
    return *this;
  }
  ~PodArray() { std::free(p_); }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const T* data() const { return p_; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& operator[](size_t i) { return p_[i]; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  operator std::span<const T>() const { return {p_, n_}; }  // NOLINT

  void push_back(const T& v) {
    if (n_ == cap_) grow(cap_ < 16 ? 16 : cap_ + cap_ / 2);
    p_[n_++] = v;
  }
  void reserve(size_t cap) {
    if (cap > cap_) grow(cap);
  }

 private:
  void grow(size_t cap) {
    void* q = std::realloc(p_, cap * sizeof(T));
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<T*>(q);
    cap_ = cap;
  }
  void assign(const PodArray& o) {
    n_ = 0;
    reserve(o.n_);
    if (o.n_ != 0) std::memcpy(static_cast<void*>(p_), o.p_, o.n_ * sizeof(T));
    n_ = o.n_;
  }

  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

enum class ElementKind : uint8_t { Boundary, Path, Box, Node, Text, Sref, Aref };

// "BOUNDARY", "PATH", "BOX", "NODE", "TEXT", "SREF", "AREF".
std::string_view element_kind_name(ElementKind kind);

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// The points of one element, decoded on access from the big-endian XY record.
class PointList {
 public:
  PointList() = default;
  PointList(const unsigned char* data, uint32_t count) : p_(data), n_(count) {}

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Point operator[](size_t i) const { return {be32(p_ + 8 * i), be32(p_ + 8 * i + 4)}; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Point;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Point;
    iterator() = default;
    explicit iterator(const unsigned char* p) : p_(p) {}
    Point operator*() const { return {be32(p_), be32(p_ + 4)}; }
    iterator& operator++() {
      p_ += 8;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      p_ += 8;
      return t;
    }
    bool operator==(const iterator&) const = default;

   private:
    const unsigned char* p_ = nullptr;
  };
  iterator begin() const { return iterator(p_); }
  iterator end() const { return iterator(p_ + 8 * size_t{n_}); }
  std::vector<Point> to_vector() const { return {begin(), end()}; }

  static int32_t be32(const unsigned char* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | uint32_t{p[3]});
  }

 private:
  const unsigned char* p_ = nullptr;
  uint32_t n_ = 0;
};

// A text of the file: byte offset and length in the library's buffer, with
// the GDSII padding NULs at its end removed; or, with kRepaired set in the
// offset, the index of its repaired copy in the library's side store.
inline constexpr uint64_t kRepaired = uint64_t{1} << 63;
struct TextRef {
  uint64_t offset = 0;
  uint32_t length = 0;
};

// STRANS, MAG and ANGLE of a reference or text; the defaults when absent.
struct Transform {
  bool reflection = false;  // about the x axis, before rotation
  bool absolute_magnification = false;
  bool absolute_angle = false;
  double magnification = 1.0;
  double angle = 0.0;  // degrees, counter-clockwise
};

// WIDTH, PATHTYPE, BGNEXTN and ENDEXTN of a path.
struct PathParams {
  int32_t width = 0;
  int16_t path_type = 0;
  int32_t begin_extension = 0;
  int32_t end_extension = 0;
};

// One element in 40 bytes. What it names (points, properties, texts) is
// addressed by offsets, so a copied element still reads from its library.
// Rarely present values live in side tables reached through `extra`: MAG and
// ANGLE of references and texts, the parameters of paths.
struct Element {
  static constexpr uint32_t kNone = 0xffffffffu;
  enum Flags : uint8_t {
    kReflection = 1,
    kAbsoluteMagnification = 2,
    kAbsoluteAngle = 4,
  };

  uint64_t xy_offset = 0;       // first coordinate in the buffer
  uint64_t ref_offset = 0;      // SNAME of a reference, STRING of a text (or kRepaired | index)
  uint32_t property_begin = 0;  // into the library's properties
  uint32_t extra = kNone;       // into the magnification/angle or path tables
  uint16_t point_count = 0;     // an XY record holds at most 8191 points
  uint16_t property_count = 0;  // more per element is refused
  uint16_t ref_length = 0;
  ElementKind kind = ElementKind::Boundary;
  uint8_t flags = 0;
  int16_t layer = 0;
  int16_t data_type = 0;  // DATATYPE, TEXTTYPE, NODETYPE or BOXTYPE
  int16_t columns = 0;    // COLROW of an array reference
  int16_t rows = 0;
};
static_assert(sizeof(Element) == 40);

struct PropertyRecord {
  uint64_t value_offset = 0;
  uint16_t value_length = 0;
  int16_t attribute = 0;
};

struct Property {
  int16_t attribute = 0;
  std::string_view value;
};

struct Structure {
  TextRef name;
  uint64_t offset = 0;  // BGNSTR record, for messages
  uint32_t element_begin = 0;
  uint32_t element_end = 0;
};

class GdsLibrary {
 public:
  // Parses a whole GDSII stream, taking ownership of the bytes. Any defect is
  // a GdsError naming the byte offset and what was wrong.
  static Result<GdsLibrary> parse(std::string bytes);
  // Same on shared bytes. With `elements_of`, only structures of that name
  // keep their elements and properties; the others are listed empty. Every
  // record is checked either way, so the result fails exactly where a full
  // parse would.
  static Result<GdsLibrary> parse(SharedBytes bytes,
                                  std::optional<std::string_view> elements_of = std::nullopt);
  // Whether the bytes begin as a GDSII stream does, with a HEADER record.
  static bool starts_as_stream(std::string_view bytes);

  std::string_view name() const { return text(name_); }
  double user_unit() const { return user_unit_; }  // database unit in user units
  double dbu_meters() const { return dbu_meters_; }

  std::span<const Structure> structures() const { return structures_; }
  std::string_view structure_name(const Structure& s) const { return text(s.name); }
  // First structure of that name in file order, or nullptr.
  const Structure* find_structure(std::string_view name) const;

  std::span<const Element> elements() const { return elements_; }
  std::span<const Element> elements(const Structure& s) const {
    return {elements_.data() + s.element_begin, s.element_end - s.element_begin};
  }
  PointList points(const Element& e) const {
    return {reinterpret_cast<const unsigned char*>(base()) + e.xy_offset, e.point_count};
  }
  // The referenced structure of an SREF/AREF, or the string of a TEXT.
  std::string_view ref_name(const Element& e) const {
    if (e.ref_offset & kRepaired) return repaired(e.ref_offset);
    return {base() + e.ref_offset, e.ref_length};
  }
  std::string_view text_string(const Element& e) const { return ref_name(e); }
  // Defaults (no reflection, magnification 1, angle 0) for elements without them.
  Transform transform(const Element& e) const;
  PathParams path_params(const Element& e) const;

  // Properties of one element of this library, in file order.
  class PropertyRange {
   public:
    PropertyRange(const GdsLibrary* lib, const PropertyRecord* b, const PropertyRecord* e)
        : lib_(lib), b_(b), e_(e) {}
    size_t size() const { return static_cast<size_t>(e_ - b_); }
    bool empty() const { return b_ == e_; }
    Property operator[](size_t i) const { return lib_->property(b_[i]); }
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Property;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Property;
      iterator() = default;
      iterator(const GdsLibrary* lib, const PropertyRecord* p) : lib_(lib), p_(p) {}
      Property operator*() const { return lib_->property(*p_); }
      iterator& operator++() {
        ++p_;
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++p_;
        return t;
      }
      bool operator==(const iterator& o) const { return p_ == o.p_; }

     private:
      const GdsLibrary* lib_ = nullptr;
      const PropertyRecord* p_ = nullptr;
    };
    iterator begin() const { return {lib_, b_}; }
    iterator end() const { return {lib_, e_}; }

   private:
    const GdsLibrary* lib_;
    const PropertyRecord* b_;
    const PropertyRecord* e_;
  };
  PropertyRange properties(const Element& e) const;

  Property property(const PropertyRecord& p) const {
    return {p.attribute, std::string_view(base() + p.value_offset, p.value_length)};
  }
  std::string_view text(TextRef r) const {
    if (r.offset & kRepaired) return repaired(r.offset);
    return {base() + r.offset, r.length};
  }
  std::string_view bytes() const { return bytes_.view(); }

  // Instances the library places: one per SREF plus columns x rows per AREF
  // with positive counts. Bounded by instance_limit() at parse time.
  uint64_t instance_count() const { return instance_count_; }
  // Largest instance count a file of `file_size` bytes may expand to. A file
  // of SREFs never reaches it (an SREF takes at least 28 bytes), and arrays may
  // add about 4 million instances plus one per 16 bytes of file; that stops a
  // few bytes of AREF from asking for billions of instances (each expanded
  // instance costs the loader over 100 bytes).
  static uint64_t instance_limit(uint64_t file_size) {
    return (uint64_t{1} << 22) + file_size / 16;
  }

 private:
  friend class GdsReader;

  const char* base() const { return bytes_.data.get(); }
  std::string_view repaired(uint64_t offset) const { return (*repaired_)[offset & ~kRepaired]; }

  SharedBytes bytes_;
  // Repaired copies of names that were not UTF-8. Filled while parsing (a
  // deque never moves its elements, so views stay valid), shared read-only
  // by copies afterwards.
  std::shared_ptr<std::deque<std::string>> repaired_;
  TextRef name_;
  double user_unit_ = 0.001;
  double dbu_meters_ = 1e-9;
  PodArray<Structure> structures_;
  PodArray<Element> elements_;
  PodArray<PropertyRecord> properties_;
  struct MagAngle {
    double magnification = 1.0;
    double angle = 0.0;
  };
  PodArray<MagAngle> mag_angles_;
  PodArray<PathParams> paths_;
  uint64_t instance_count_ = 0;
  // Structure name -> index of its first structure in file order.
  std::unordered_map<std::string, uint32_t, pl_netlist::StringHash, std::equal_to<>>
      first_structure_;
};

// The value of a GDSII 8-byte real (sign, excess-64 base-16 exponent, 56-bit
// mantissa), correctly rounded to the nearest double.
double decode_real8(const unsigned char* p);

}  // namespace tessik_core::gds
