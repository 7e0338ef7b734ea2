// Internal: the event stream that every netlist reader consumes, with a YAML
// source (libyaml's event API, no document tree) and a JSON source
// (nlohmann-json's SAX parser), and the Reader that builds records from it.
//
// Reader functions consume exactly one node starting at the current event and
// return false after recording the first error; nothing is thrown. Nesting is
// bounded by the sources (kMaxNestingDepth), so the recursive node readers
// cannot overflow the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "schematic/netlist.h"
#include "schematic/value.h"

namespace pl_netlist::detail {

enum class EventKind : uint8_t { MapStart, MapEnd, SeqStart, SeqEnd, Scalar, End };

// Plain and Quoted are YAML scalars (typed on demand); the others are JSON
// tokens whose type the JSON reader already knows.
enum class ScalarKind : uint8_t { Plain, Quoted, Null, Bool, Int, UInt, Float, String };

struct Event {
  EventKind kind = EventKind::End;
  ScalarKind scalar = ScalarKind::Plain;
  std::string_view text;  // valid until the next event
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0.0;
  size_t line = 0;  // 1-based; 0 when the source has no positions (JSON)
  size_t column = 0;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event, or false with `error` set.
  virtual bool next(Event& ev, std::string& error) = 0;
  // Bytes of the document text (bounds what the document may expand to).
  virtual size_t input_size() const = 0;
};

std::unique_ptr<EventSource> make_yaml_source(std::string_view text);
std::unique_ptr<EventSource> make_json_source(std::string_view text);

// The generic value of a YAML plain scalar: null (~, null, empty), booleans
// (true/false in three casings), decimal integers (unsigned unless negative;
// a float when out of range), floats (incl. .inf, .nan), else text.
Value resolve_plain_scalar(std::string_view text);

class Reader {
 public:
  explicit Reader(EventSource& src)
      : src_(src),
        array_limit_(kArrayAllowance + src.input_size() / 16),
        array_budget_(array_limit_) {}

  // Loads the first event.
  bool start() { return advance(); }
  const Event& cur() const { return cur_; }
  bool advance();
  const std::string& error() const { return error_; }

  // Records `msg` at the current event's position; always false.
  bool fail(std::string msg);
  bool fail_at(size_t line, size_t column, std::string msg);
  // "invalid type: <what the current event is>, expected <expected>".
  bool type_error(std::string_view expected);

  bool skip();
  // A scalar as text (YAML: any scalar; JSON: strings only).
  bool text(std::string& out);
  bool value(Value& out);
  bool instance_port(InstancePort& out);
  bool net(Net& out);
  bool port_map(PortMap& out);
  bool string_port_map(StringMap<InstancePort>& out);

  // A mapping: for each entry `on_entry(key)` must consume the value.
  template <class F>
  bool map(std::string_view expected, F&& on_entry) {
    if (cur_.kind != EventKind::MapStart) return type_error(expected);
    if (!advance()) return false;
    std::string key;
    while (cur_.kind != EventKind::MapEnd) {
      key_line_ = cur_.line;
      key_column_ = cur_.column;
      if (!map_key(key)) return false;
      if (!on_entry(key)) return false;
    }
    return advance();
  }

  // A sequence: `on_item(index)` must consume each item.
  template <class F>
  bool seq(std::string_view expected, F&& on_item) {
    if (cur_.kind != EventKind::SeqStart) return type_error(expected);
    if (!advance()) return false;
    size_t index = 0;
    while (cur_.kind != EventKind::SeqEnd) {
      if (!on_item(index++)) return false;
    }
    return advance();
  }

  // Reads a key of a mapping (any scalar; YAML complex keys are rejected).
  bool map_key(std::string& out);

  // Position of the key of the entry that map() is reading.
  size_t key_line() const { return key_line_; }
  size_t key_column() const { return key_column_; }

  // Array elements the document may still place. Arrays are expanded to one
  // instance per element later on, so a few bytes of "columns: 100000" must
  // not ask for billions: like the GDS reader, a document of n bytes may
  // place at most kArrayAllowance + n / 16 array elements in all.
  static constexpr uint64_t kArrayAllowance = uint64_t{1} << 22;
  uint64_t array_limit() const { return array_limit_; }
  // Takes `elements` from what the document may still place; false (and
  // nothing taken) when that would exceed the limit.
  bool take_array_elements(uint64_t elements) {
    if (elements > array_budget_) return false;
    array_budget_ -= elements;
    return true;
  }

 private:
  EventSource& src_;
  Event cur_;
  std::string error_;
  size_t key_line_ = 0;
  size_t key_column_ = 0;
  uint64_t array_limit_;
  uint64_t array_budget_;
};

// Reads one whole document with `fn(reader, out)`; a ParseError on failure.
template <class T, class F>
tessik_core::Result<T> read_document(std::unique_ptr<EventSource> src, F&& fn) {
  Reader r(*src);
  T out{};
  if (!r.start() || !fn(r, out)) return tessik_core::TessikError::parse(r.error());
  if (r.cur().kind != EventKind::End) {
    r.fail("trailing content after the document");
    return tessik_core::TessikError::parse(r.error());
  }
  return out;
}

// Record readers shared with tessik_netlist (extracted netlist reading).
bool read_netlist(Reader& r, Netlist& out);
bool read_schematic(Reader& r, RecursiveNetlist& out);

}  // namespace pl_netlist::detail
