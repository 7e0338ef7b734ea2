/*
 * Turns YAML or JSON text into one flat stream of events, and builds generic values and netlist
 * records from that stream. YamlSource pulls libyaml events one at a time. It drops stream and
 * document markers, and it refuses aliases and a second document. JsonSource runs nlohmann's SAX
 * parser once, in its constructor, into a token list and then replays that list. Both sources
 * count map and sequence nesting against kMaxNestingDepth. Reader keeps the current event. Each of
 * its readers consumes one node and then advances, and only the first error is kept. Plain YAML
 * scalars are typed later by resolve_plain_scalar, while JSON scalars arrive already typed.
 */
#include "schematic/event_reader.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"

namespace pl_netlist::detail {

namespace {

std::string at_position(std::string msg, size_t line, size_t column) {
  if (line == 0) return msg;
  return msg + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// YAML source: libyaml's parser, one event at a time.

class YamlSource final : public EventSource {
 public:
  // Only a view is kept: the parser reads straight from the caller's text, and position_of scans
  // it again, so the text must outlive the source.
  explicit YamlSource(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  // A scalar event still held from the last next() call is freed here before the parser itself.
  ~YamlSource() override {
    if (have_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  YamlSource(const YamlSource&) = delete;
  YamlSource& operator=(const YamlSource&) = delete;

  size_t input_size() const override { return text_.size(); }

  // Each call frees the previous libyaml event first, so a scalar's ev.text, which points into
  // that event, is valid only until the next call. Events with no Event counterpart loop round
  // instead of being returned.
  bool next(Event& ev, std::string& error) override {
    for (;;) {
      if (have_event_) {
        yaml_event_delete(&event_);
        have_event_ = false;
      }
      // After stream end, every further call yields a default Event, whose kind is End.
      if (done_) {
        ev = Event{};
        return true;
      }
      if (!yaml_parser_parse(&parser_, &event_)) {
        error = parser_error();
        return false;
      }
      have_event_ = true;
      const yaml_mark_t& mark = event_.start_mark;
      ev.text = {};
      // libyaml marks are 0-based; events carry 1-based positions so that 0 can mean "no
      // position".
      ev.line = mark.line + 1;
      ev.column = mark.column + 1;
      switch (event_.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
        case YAML_NO_EVENT:
          continue;
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document_) {
            error = at_position(
                "deserializing from YAML containing more than one document is not supported",
                ev.line, ev.column);
            return false;
          }
          seen_document_ = true;
          continue;
        case YAML_STREAM_END_EVENT:
          done_ = true;
          // An empty stream yields one plain empty scalar, which resolve_plain_scalar reads as
          // null. Because done_ is already set, the following call returns End.
          if (!seen_document_) {
            // An empty stream is one document holding null.
            seen_document_ = true;
            ev.kind = EventKind::Scalar;
            ev.scalar = ScalarKind::Plain;
            ev.text = {};
            return true;
          }
          ev.kind = EventKind::End;
          return true;
        case YAML_ALIAS_EVENT:
          // Aliases are refused outright: expanding them is how a few bytes
          // of YAML become gigabytes.
          error = at_position("YAML aliases are not supported", ev.line, ev.column);
          return false;
        case YAML_SCALAR_EVENT: {
          ev.kind = EventKind::Scalar;
          ev.text = std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value),
                                     event_.data.scalar.length);
          const char* tag = reinterpret_cast<const char*>(event_.data.scalar.tag);
          // An explicit !!str tag or the non-specific "!" tag turns a plain scalar into Quoted, so
          // "!!str 123" stays text instead of becoming an integer.
          bool str_tag = tag != nullptr && (std::string_view(tag) == "tag:yaml.org,2002:str" ||
                                            std::string_view(tag) == "!");
          ev.scalar = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !str_tag
                          ? ScalarKind::Plain
                          : ScalarKind::Quoted;
          return true;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          // Every start event counts one level and its matching end event gives it back, so depth_
          // is the current nesting.
          if (++depth_ > kMaxNestingDepth) {
            error = at_position("recursion limit exceeded", ev.line, ev.column);
            return false;
          }
          ev.kind =
              event_.type == YAML_MAPPING_START_EVENT ? EventKind::MapStart : EventKind::SeqStart;
          return true;
        case YAML_SEQUENCE_END_EVENT:
          --depth_;
          ev.kind = EventKind::SeqEnd;
          return true;
        case YAML_MAPPING_END_EVENT:
          --depth_;
          ev.kind = EventKind::MapEnd;
          return true;
      }
    }
  }

 private:
  // Line and column (1-based) of a byte offset, for reader errors.
  std::pair<size_t, size_t> position_of(size_t offset) const {
    offset = std::min(offset, text_.size());
    size_t line = 1, col = 1;
    for (size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++col;
      }
    }
    return {line, col};
  }

  std::string parser_error() const {
    // Reader errors, such as bad encoding, carry only a byte offset, which is turned into a
    // position here; other errors carry a problem mark and an optional context mark.
    if (parser_.error == YAML_MEMORY_ERROR) return "YAML reader ran out of memory";
    std::string problem = parser_.problem ? parser_.problem : "YAML syntax error";
    if (parser_.error == YAML_READER_ERROR) {
      auto [line, col] = position_of(parser_.problem_offset);
      return at_position(problem, line, col);
    }
    std::string msg =
        at_position(problem, parser_.problem_mark.line + 1, parser_.problem_mark.column + 1);
    if (parser_.context) {
      msg += ", " + at_position(parser_.context, parser_.context_mark.line + 1,
                                parser_.context_mark.column + 1);
    }
    return msg;
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool have_event_ = false;
  bool seen_document_ = false;
  bool done_ = false;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// JSON source: nlohmann-json's SAX parser records the document as a token
// list (no object tree, so duplicate keys and key order survive), which is
// then replayed as events.

struct Token {
  // Unlike Event, a token owns its text, because the SAX string is moved into it and must live
  // until it is replayed.
  EventKind kind = EventKind::End;
  ScalarKind scalar = ScalarKind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0.0;
  std::string text;
};

// This is the handler that nlohmann::json::sax_parse calls back. Each callback appends one token
// to the shared vector, and a false return stops the parse.
class TokenSax {
 public:
  using json = nlohmann::json;
  explicit TokenSax(std::vector<Token>& tokens) : tokens_(tokens) {}

  bool null() {
    push(EventKind::Scalar, ScalarKind::Null);
    return true;
  }
  bool boolean(bool v) {
    push(EventKind::Scalar, ScalarKind::Bool).b = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) {
    push(EventKind::Scalar, ScalarKind::Int).i = v;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    push(EventKind::Scalar, ScalarKind::UInt).u = v;
    return true;
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    push(EventKind::Scalar, ScalarKind::Float).d = v;
    return true;
  }
  bool string(json::string_t& s) {
    push(EventKind::Scalar, ScalarKind::String).text = std::move(s);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  // Keys are recorded as ordinary String scalars, so on replay Reader::map_key reads them like any
  // string.
  bool key(json::string_t& s) { return string(s); }
  bool start_object(std::size_t) { return open(EventKind::MapStart); }
  bool end_object() {
    // The depth is given back on every close, so the limit in open() applies to the current
    // nesting, not to the total number of containers.
    --depth_;
    push(EventKind::MapEnd, ScalarKind::Null);
    return true;
  }
  bool start_array(std::size_t) { return open(EventKind::SeqStart); }
  bool end_array() {
    --depth_;
    push(EventKind::SeqEnd, ScalarKind::Null);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_position = position;
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    std::string what = ex.what();
    size_t close = what.find("] ");
    // The bracketed prefix is cut only when the text starts with '['. For example,
    // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...".
    error = close != std::string::npos && !what.empty() && what[0] == '[' ? what.substr(close + 2)
                                                                          : what;
    return false;
  }

  std::string error;
  size_t error_position = 0;  // characters read when the parse failed

 private:
  // The reference is for the caller to set the payload at once; a later emplace_back may move the
  // tokens.
  Token& push(EventKind k, ScalarKind s) {
    Token& t = tokens_.emplace_back();
    t.kind = k;
    t.scalar = s;
    return t;
  }
  bool open(EventKind k) {
    if (++depth_ > kMaxNestingDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    push(k, ScalarKind::Null);
    return true;
  }

  std::vector<Token>& tokens_;
  int depth_ = 0;
};

// "parse error at line L, column C: ..." for the NUL at `offset`, with the
// line and column counted as nlohmann counts them (bytes, 1-based).
std::string stray_nul_message(std::string_view text, size_t offset) {
  // Example: for text "{}\n\0" and offset 3, the text before the NUL holds one newline, so the
  // line is 2; the last newline is at 2, so the column is 3 - 3 + 1 = 1.
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t last_nl = before.rfind('\n');
  const size_t column = offset - (last_nl == std::string_view::npos ? 0 : last_nl + 1) + 1;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": syntax error - unexpected NUL byte at offset " + std::to_string(offset);
}

class JsonSource final : public EventSource {
 public:
  // The whole document is parsed here. A failure is stored in error_ and handed out by next(), so
  // construction itself never fails.
  explicit JsonSource(std::string_view text) : size_(text.size()) {
    // nlohmann's lexer takes a NUL byte for the end of the input, which would
    // make "{}\0 anything" a valid document. The text is parsed up to its
    // first NUL; the NUL is then a stray byte like any other, unless the
    // parse already failed before reaching it.
    const size_t nul = text.find('\0');
    const std::string_view body = text.substr(0, nul);
    TokenSax sax(tokens_);
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax);
    } catch (const std::exception& e) {
      sax.error = e.what();
    }
    // A parse that succeeded, or that failed only past the NUL (at the cut-off end of body), is
    // blamed on the NUL instead. A failure before the NUL keeps its own message.
    if (nul != std::string_view::npos && (ok || sax.error_position > nul)) {
      ok = false;
      sax.error = stray_nul_message(text, nul);
    }
    if (!ok) {
      error_ = sax.error.empty() ? "invalid JSON" : sax.error;
      // With the tokens cleared, no partial document can be replayed.
      tokens_.clear();
    }
  }

  size_t input_size() const override { return size_; }

  bool next(Event& ev, std::string& error) override {
    // A stored parse error is returned on every call, including the first.
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    // The reset leaves line and column at 0, which marks JSON events as having no position. Once
    // the tokens run out, every call returns this default End event.
    ev = Event{};
    if (pos_ >= tokens_.size()) return true;  // End
    const Token& t = tokens_[pos_++];
    ev.kind = t.kind;
    ev.scalar = t.scalar;
    // The view points into tokens_, which lives as long as the source, so JSON text outlives the
    // next event.
    ev.text = t.text;
    ev.b = t.b;
    ev.i = t.i;
    ev.u = t.u;
    ev.d = t.d;
    return true;
  }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::string error_;
  size_t size_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The plain scalars that YAML's core schema reads as null.
bool is_null_text(std::string_view s) {
  // The empty string counts as null, and the source also gives the empty stream an empty scalar,
  // so both read as null.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// YAML 1.2 core schema float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view s) {
  // Examples: "1.", ".5" and "-2e+3" pass; ".", "1e" and "1.5x" fail. At least one digit is needed
  // before or after the point, and an exponent needs at least one digit.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

double parse_double(std::string_view s) {
  // The '+' is dropped because std::from_chars does not accept a leading plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0.0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves `d` untouched on overflow/underflow: decide by exponent.
    bool neg = !s.empty() && s[0] == '-';
    // The sign of the exponent decides the result: "1e400" becomes infinity and "-1e-400" becomes
    // -0.0. Any '-' after the 'e' counts as a negative exponent.
    size_t e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && s.find('-', e) != std::string_view::npos;
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (neg) d = -d;
  }
  return d;
}

// These are the type words that type_error puts in its messages; both integer kinds are reported
// as "integer".
const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null:
      return "unit value";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::Int:
    case Value::Kind::UInt:
      return "integer";
    case Value::Kind::Float:
      return "floating point";
    case Value::Kind::String:
      return "string";
    case Value::Kind::List:
      return "sequence";
    case Value::Kind::Map:
      return "map";
  }
  return "value";
}

}  // namespace

std::unique_ptr<EventSource> make_yaml_source(std::string_view text) {
  return std::make_unique<YamlSource>(text);
}

std::unique_ptr<EventSource> make_json_source(std::string_view text) {
  return std::make_unique<JsonSource>(text);
}

Value resolve_plain_scalar(std::string_view s) {
  // Null is tested first, so s is never empty when s[0] is read below.
  if (is_null_text(s)) return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  char c0 = s[0];
  // Text that starts with anything other than a digit, a sign or a point cannot be a number; "abc"
  // and "inf" stay strings.
  if (!is_digit(c0) && c0 != '-' && c0 != '+' && c0 != '.') return Value(std::string(s));
  // Integers: [-+]?[0-9]+
  {
    // Only sign-and-digits reaches the integer branch. "+5" gives unsigned 5, and "-5" gives
    // signed -5. A lone "-" has no digits, fails the float check too, and stays text.
    size_t i = (c0 == '-' || c0 == '+') ? 1 : 0;
    size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == s.size() && j > i) {
      std::string_view digits = s.substr(i);
      // A negative number is parsed with its sign into int64_t, because std::from_chars accepts a
      // leading '-'. A positive number is parsed from the digits after any '+'.
      if (c0 == '-') {
        int64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value(v);
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return Value(v);
      }
      // Example: "18446744073709551616" overflows uint64_t and becomes the double
      // 1.8446744073709552e19, not an error.
      return Value(parse_double(s));  // out of 64-bit range
    }
  }
  std::string_view body = s;
  bool neg = false;
  if (c0 == '-' || c0 == '+') {
    neg = c0 == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return Value(neg ? -inf : inf);
  }
  // The whole text is compared here, not body, so a signed NaN such as "-.nan" matches nothing and
  // ends up as a string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  if (is_float_text(s)) return Value(parse_double(s));
  return Value(std::string(s));
}

// ---------------------------------------------------------------------------
// Reader

bool Reader::advance() {
  // The source writes its message straight into error_.
  if (!src_.next(cur_, error_)) return false;
  return true;
}

bool Reader::fail_at(size_t line, size_t column, std::string msg) {
  // Only the first error is kept, so an outer reader's failure cannot hide the deeper cause that
  // made it fail.
  if (error_.empty()) error_ = at_position(std::move(msg), line, column);
  return false;
}

bool Reader::fail(std::string msg) { return fail_at(cur_.line, cur_.column, std::move(msg)); }

// A scalar is described by the value that value() would build. For example, plain "12" where a map
// is expected gives "invalid type: integer `12`, expected a map", and a YAML or JSON null reads
// "unit value".
bool Reader::type_error(std::string_view expected) {
  std::string what;
  switch (cur_.kind) {
    case EventKind::MapStart:
      what = "map";
      break;
    case EventKind::SeqStart:
      what = "sequence";
      break;
    case EventKind::Scalar: {
      Value v;
      if (cur_.scalar == ScalarKind::Plain) {
        v = resolve_plain_scalar(cur_.text);
      } else if (cur_.scalar == ScalarKind::Quoted || cur_.scalar == ScalarKind::String) {
        v = Value(std::string(cur_.text));
      } else {
        switch (cur_.scalar) {
          case ScalarKind::Bool:
            v = Value(cur_.b);
            break;
          case ScalarKind::Int:
            v = Value(cur_.i);
            break;
          case ScalarKind::UInt:
            v = Value(cur_.u);
            break;
          case ScalarKind::Float:
            v = Value(cur_.d);
            break;
          default:
            break;
        }
      }
      what = kind_name(v.kind());
      switch (v.kind()) {
        case Value::Kind::String:
          what += " \"" + v.as_string() + "\"";
          break;
        case Value::Kind::Bool:
          what += v.as_bool() ? " `true`" : " `false`";
          break;
        case Value::Kind::Int:
          what += " `" + std::to_string(v.as_int()) + "`";
          break;
        case Value::Kind::UInt:
          what += " `" + std::to_string(v.as_uint()) + "`";
          break;
        case Value::Kind::Float: {
          char buf[64];
          // std::to_chars without a precision writes the shortest text that reads back to the same
          // double.
          auto r = std::to_chars(buf, buf + sizeof buf, v.as_float());
          what += " `" + std::string(buf, r.ptr) + "`";
          break;
        }
        default:
          break;
      }
      break;
    }
    default:
      // A map or sequence end, or End, in place of a value is reported as the end of the document.
      what = "end of document";
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

bool Reader::skip() {
  // One node is consumed. A scalar advances once with depth still 0, so the loop exits. A
  // container keeps advancing until its matching end brings depth back to 0, and that end is
  // consumed as well.
  size_t depth = 0;
  do {
    switch (cur_.kind) {
      case EventKind::MapStart:
      case EventKind::SeqStart:
        ++depth;
        break;
      case EventKind::MapEnd:
      case EventKind::SeqEnd:
        --depth;
        break;
      case EventKind::Scalar:
        break;
      case EventKind::End:
        return fail("unexpected end of document");
    }
    if (!advance()) return false;
  } while (depth > 0);
  return true;
}

bool Reader::text(std::string& out) {
  // A YAML null (empty, "~", "null") is no text, as JSON's null is not:
  // reading it as "" or "null" would silently invent a value.
  if (cur_.kind == EventKind::Scalar &&
      ((cur_.scalar == ScalarKind::Plain && !is_null_text(cur_.text)) ||
       cur_.scalar == ScalarKind::Quoted || cur_.scalar == ScalarKind::String)) {
    out.assign(cur_.text);
    return advance();
  }
  return type_error("a string");
}

// JSON keys always arrive as String. A plain YAML null key such as "~" is kept as its text, unlike
// in text(). A map or sequence used as a key is rejected.
bool Reader::map_key(std::string& out) {
  if (cur_.kind != EventKind::Scalar) return type_error("a string key");
  switch (cur_.scalar) {
    case ScalarKind::Plain:
    case ScalarKind::Quoted:
    case ScalarKind::String:
      out.assign(cur_.text);
      break;
    default:
      return type_error("a string key");
  }
  return advance();
}

bool Reader::value(Value& out) {
  // Recursion follows the nesting of the document, which the sources cap at kMaxNestingDepth.
  switch (cur_.kind) {
    case EventKind::Scalar:
      switch (cur_.scalar) {
        case ScalarKind::Plain:
          out = resolve_plain_scalar(cur_.text);
          break;
        case ScalarKind::Quoted:
        case ScalarKind::String:
          out = Value(std::string(cur_.text));
          break;
        case ScalarKind::Null:
          out = Value();
          break;
        case ScalarKind::Bool:
          out = Value(cur_.b);
          break;
        case ScalarKind::Int:
          out = Value(cur_.i);
          break;
        case ScalarKind::UInt:
          out = Value(cur_.u);
          break;
        case ScalarKind::Float:
          out = Value(cur_.d);
          break;
      }
      return advance();
    case EventKind::SeqStart: {
      Value::List list;
      if (!advance()) return false;
      // A source error or an early End ends the loop through value(), which fails on End.
      while (cur_.kind != EventKind::SeqEnd) {
        list.emplace_back();
        if (!value(list.back())) return false;
      }
      out = Value(std::move(list));
      return advance();
    }
    case EventKind::MapStart: {
      std::vector<ValueMap::Entry> entries;
      if (!advance()) return false;
      while (cur_.kind != EventKind::MapEnd) {
        entries.emplace_back();
        // Keys are read in document order, and duplicates are passed on as they come to
        // ValueMap::from_entries.
        if (!map_key(entries.back().first) || !value(entries.back().second)) return false;
      }
      out = Value(ValueMap::from_entries(std::move(entries)));
      return advance();
    }
    default:
      return fail("unexpected end of document");
  }
}

bool Reader::instance_port(InstancePort& out) {
  // The position is saved before text() advances, so a malformed port is reported at its own
  // scalar, not at the event after it.
  size_t line = cur_.line, column = cur_.column;
  std::string t;
  if (!text(t)) return false;
  auto parsed = InstancePort::parse(t);
  if (!parsed) return fail_at(line, column, parsed.error().text);
  out = std::move(parsed).value();
  return true;
}

bool Reader::net(Net& out) {
  // The reset means any field that is absent from the document keeps its default.
  out = Net{};
  if (cur_.kind == EventKind::SeqStart) {
    // A net is written either as the sequence [p1, p2] or as a map with keys p1 and p2. A
    // one-element sequence sets only p1.
    return seq("struct Net", [&](size_t index) {
      if (index >= 2) return fail("invalid length, expected struct Net with at most 2 elements");
      return instance_port(index == 0 ? out.p1 : out.p2);
    });
  }
  bool seen1 = false, seen2 = false;
  return map("struct Net", [&](std::string& key) {
    // Keys other than p1 and p2 have their values skipped, not rejected; a repeat of p1 or p2 is
    // an error.
    if (key == "p1" || key == "p2") {
      bool& seen = key == "p1" ? seen1 : seen2;
      if (seen) return fail("duplicate field `" + key + "`");
      seen = true;
      return instance_port(key == "p1" ? out.p1 : out.p2);
    }
    return skip();
  });
}

// Each key is itself parsed as "instance,port". By the time the key is parsed it has been
// consumed, so its error uses the key position that map() recorded.
bool Reader::port_map(PortMap& out) {
  out.clear();
  return map("a map", [&](std::string& key) {
    auto k = InstancePort::parse(key);
    if (!k) return fail_at(key_line_, key_column_, k.error().text);
    InstancePort v;
    if (!instance_port(v)) return false;
    out.insert_or_assign(std::move(k).value(), std::move(v));
    return true;
  });
}

// Keys stay as plain strings here; only the values must parse as instance ports.
bool Reader::string_port_map(StringMap<InstancePort>& out) {
  out.clear();
  return map("a map", [&](std::string& key) {
    InstancePort v;
    if (!instance_port(v)) return false;
    out.insert_or_assign(std::move(key), std::move(v));
    return true;
  });
}

}  // namespace pl_netlist::detail
