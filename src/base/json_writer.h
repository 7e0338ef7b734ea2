// Streaming JSON output, pretty (two-space indentation, ": " after keys, empty
// containers as {} and []) or compact (no white space). Keys are written in
// the order given: no DOM, so large ordered maps cost one pass. Strings are
// escaped like nlohmann-json (\" \\ \b \f \n \r \t, other control characters
// as \u00XX, everything else as UTF-8); text that is not valid UTF-8 makes
// finish() fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pl_netlist {

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty);

  void begin_map();
  void end_map();
  void begin_seq();
  void end_seq();
  void key(std::string_view k);
  void str(std::string_view s);
  void null();
  void boolean(bool b);
  void i64(int64_t v);
  void u64(uint64_t v);
  // Shortest round-trip text, always with a fraction or exponent ("1.0");
  // NaN and infinities are written as null, as nlohmann-json does.
  void f64(double v);

  // On success `out` holds the text (no trailing newline) and the result is
  // true; otherwise `error` holds the reason.
  bool finish(std::string& out, std::string& error);

 private:
  void before_value();
  void newline_indent(size_t depth);
  void quoted(std::string_view s);

  struct Level {
    bool is_map;
    size_t count;
  };
  bool pretty_;
  std::string out_;
  std::vector<Level> stack_;
  std::string error_;
};

}  // namespace pl_netlist
