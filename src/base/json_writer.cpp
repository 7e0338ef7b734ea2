/*
 * Builds JSON text in out_ from a sequence of begin, end, key and value calls. stack_ holds one
 * Level per open container, with its kind and element count, which decides where commas and new
 * lines go. Inside a map, key writes the separators and the value call after it adds none. The
 * first string that is not valid UTF-8 is recorded in error_ while writing goes on; finish then
 * reports that error instead of handing over the text.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "base/yaml_writer.h"

namespace pl_netlist {

JsonWriter::JsonWriter(bool pretty) : pretty_(pretty) {}

void JsonWriter::newline_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

// Separators before a value: a comma and (pretty) a new line in a list; a map
// value follows its key directly.
void JsonWriter::before_value() {
  if (stack_.empty() || stack_.back().is_map) return;
  Level& l = stack_.back();
  if (l.count++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(stack_.size());
}

void JsonWriter::key(std::string_view k) {
  // Assumes an open map on top of the stack; only the first entry goes without a leading comma.
  Level& l = stack_.back();
  if (l.count++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(stack_.size());
  quoted(k);
  out_.append(pretty_ ? ": " : ":");
}

void JsonWriter::begin_map() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void JsonWriter::end_map() {
  // An empty container closes on the same line, as {} or [].
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (pretty_ && any) newline_indent(stack_.size());
  out_.push_back('}');
}

void JsonWriter::begin_seq() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void JsonWriter::end_seq() {
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (pretty_ && any) newline_indent(stack_.size());
  out_.push_back(']');
}

void JsonWriter::quoted(std::string_view s) {
  if (error_.empty()) {
    size_t bad = utf8_error_offset(s);
    // utf8_error_offset answers s.size() for valid text; only the first bad string is reported.
    if (bad != s.size()) {
      char hex[8];
      static const char* digits = "0123456789ABCDEF";
      unsigned char c = static_cast<unsigned char>(s[bad]);
      // Two uppercase hex digits, e.g. byte 0xE9 gives "0xE9".
      hex[0] = digits[c >> 4], hex[1] = digits[c & 15], hex[2] = 0;
      error_ = "invalid UTF-8 byte at index " + std::to_string(bad) + ": 0x" + hex;
    }
  }
  out_.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x20 up, other than quote and backslash, are copied in runs, so non-ASCII bytes
    // pass through unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\b':
        out_.append("\\b");
        break;
      case '\f':
        out_.append("\\f");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      default: {
        static const char* digits = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

void JsonWriter::str(std::string_view s) {
  before_value();
  quoted(s);
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::i64(int64_t v) {
  before_value();
  // 24 bytes hold the 20 digits of the longest 64-bit value plus a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::f64(double v) {
  before_value();
  // JSON has no literal for NaN or infinity, so they are written as null.
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  // Same digits as the YAML writer: shortest round trip, ".0" for integers.
  out_.append(yaml_float_text(v));
}

bool JsonWriter::finish(std::string& out, std::string& error) {
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  // The text is moved out, leaving out_ in a moved-from state.
  out = std::move(out_);
  return true;
}

}  // namespace pl_netlist
