/*
 * Writes block YAML in one of two ways chosen when a YamlWriter is built: Impl turns each call
 * into a libyaml event and collects the emitter's output in a string, while Fast writes the same
 * layout straight into a string by keeping the emitter's indentation state and a stack of open
 * collections. Each public method forwards to whichever engine exists. Callers open and close
 * collections in balanced pairs, write a key before each mapping value, and then call finish once.
 * Errors latch: after the first one, later calls do nothing and finish reports that first message.
 * yaml_needs_quotes and yaml_float_text give both engines the same scalar text and quoting.
 */
#include "base/yaml_writer.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace pl_netlist {

// The emitter plus the string its output handler fills; `failed` latches so that every event after
// the first error is dropped.
struct YamlWriter::Impl {
  yaml_emitter_t emitter{};
  std::string out;
  std::string error;
  bool failed = false;

  // libyaml's output callback, registered in init_emitter with this Impl as `data`; returning 1
  // reports the write as done, and appending to a string has no failure to report.
  static int write_handler(void* data, unsigned char* buffer, size_t size) {
    static_cast<Impl*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // libyaml's emit call takes over the event, so the skip path deletes the event itself and every
  // path releases it.
  void emit(yaml_event_t& ev) {
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, &ev)) {
      failed = true;
      // emitter.problem can be null, so a fixed message stands in for it.
      error = emitter.problem ? emitter.problem : "YAML emitter error";
    }
  }

  // Invalid UTF-8 is rejected here with the same message the fast engine uses, before libyaml sees
  // the text; `plain_ok` becomes plain_implicit, and the style is only a request the emitter may
  // change.
  void scalar(std::string_view s, bool plain_ok, yaml_scalar_style_t style) {
    if (failed) return;
    if (!is_valid_utf8(s)) {
      failed = true;
      error = "invalid UTF-8 in text";
      return;
    }
    yaml_event_t ev;
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), plain_ok ? 1 : 0, 1, style)) {
      failed = true;
      error = "YAML emitter could not allocate a scalar";
      return;
    }
    emit(ev);
  }
};

// ---------------------------------------------------------------------------
// The fast engine: block YAML written straight into a string, following the
// emitter's layout rules (libyaml 0.2.5 with indent 2, unlimited width,
// unicode output): the same indentation state (indent stack, column,
// "whitespace" and "indention" flags), the same scalar analysis and style
// choice, indentless sequences as mapping values, "{}"/"[]" for empty
// collections, "? key" for keys longer than 128 bytes or with line breaks.
// Multi-line single-quoted scalars and scalar roots are left to the emitter.
// tests/cpp/test_schematic_yaml_writer.cpp compares both engines.

namespace {

// The character at `i` with its byte width (NUL past the end, as the
// emitter's NUL-terminated copy reads).
unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}
// Byte width from the lead byte alone, which is enough because text is validated first: 0x41 gives
// 1, 0xE2 gives 3, 0xF0 gives 4.
size_t width_of(unsigned char c) {
  return (c & 0x80) == 0 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
}
// Line breaks as the emitter counts them: CR, LF, NEL (C2 85), and U+2028/U+2029 (E2 80 A8/A9).
bool is_break_at(std::string_view s, size_t i) {
  unsigned char c = at(s, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && at(s, i + 1) == 0x85) ||
         (c == 0xE2 && at(s, i + 1) == 0x80 && (at(s, i + 2) == 0xA8 || at(s, i + 2) == 0xA9));
}
// Because at() returns 0 past the end, the end of the text counts as white space here.
bool is_blankz_at(std::string_view s, size_t i) {
  unsigned char c = at(s, i);
  return c == ' ' || c == '\t' || c == 0 || is_break_at(s, i);
}
// Tab, CR, DEL, the BOM, U+FFFE/U+FFFF, surrogates and every four-byte sequence (above U+FFFF)
// count as not printable, and any of them forces double quotes in analyze.
bool is_printable_at(std::string_view s, size_t i) {
  unsigned char c = at(s, i), c1 = at(s, i + 1), c2 = at(s, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && c1 >= 0xA0) ||
         (c > 0xC2 && c < 0xED) || (c == 0xED && c1 < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(c1 == 0xBB && c2 == 0xBF) && !(c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)));
}

struct ScalarAnalysis {
  bool multiline = false;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
};

// A first character that always makes a block indicator ("-", "?" and ":"
// only do when white space follows).
bool is_indicator_start(unsigned char c) {
  static constexpr std::string_view kIndicators = "#,[]{}&*!|>'\"%@`";
  return kIndicators.find(static_cast<char>(c)) != std::string_view::npos;
}

// Printable ASCII without blanks, no indicator first, no ':' last: plain in
// block context. (Inside such text '#' is never preceded by white space, and
// ':' is followed by white space only at the end, where the text's end
// counts as white space.) Most netlist scalars are of this kind.
bool is_simple_plain(std::string_view s) {
  // The caller ensures the text is not empty. A leading '-' or '.' is sent to the full analysis,
  // which checks for the "---" and "..." document markers.
  unsigned char first = static_cast<unsigned char>(s[0]);
  if (is_indicator_start(first) || first == '?' || first == ':' || first == '-' || first == '.' ||
      s.back() == ':') {
    return false;
  }
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // This rejects space, control bytes, DEL and every non-ASCII byte, so any multi-byte UTF-8
    // text takes the full analysis.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Walks the text one character at a time, as the emitter does. "a b" keeps plain; " a" (leading
// space) loses plain but keeps single quotes; "a #b" and "a: b" hit block indicators and lose
// plain; "a\n b" sets break_space and ends up double-quoted.
ScalarAnalysis analyze(std::string_view s) {
  ScalarAnalysis a;
  if (s.empty()) return a;  // plain allowed in block context, single quotes too
  if (is_simple_plain(s)) return a;
  bool block_indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;
  if ((at(s, 0) == '-' && at(s, 1) == '-' && at(s, 2) == '-') ||
      (at(s, 0) == '.' && at(s, 1) == '.' && at(s, 2) == '.')) {
    block_indicators = true;
  }
  // The start of the text counts as preceded by white space, as in the emitter.
  bool preceded_by_whitespace = true;
  // This looks at the character after the first one, whatever its byte width.
  bool followed_by_whitespace = is_blankz_at(s, width_of(at(s, 0)));
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = at(s, i);
    if (i == 0) {
      if (is_indicator_start(c)) block_indicators = true;
      if ((c == '?' || c == ':' || c == '-') && followed_by_whitespace) block_indicators = true;
    } else {
      if (c == ':' && followed_by_whitespace) block_indicators = true;
      if (c == '#' && preceded_by_whitespace) block_indicators = true;
    }
    if (!is_printable_at(s, i)) special = true;
    size_t w = width_of(c);
    bool brk = is_break_at(s, i);
    if (brk) line_breaks = true;
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i + w == s.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (brk) {
      if (i == 0) leading_break = true;
      if (i + w == s.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    // These flags prepare the next character: whether the current one is blank, and whether the
    // one after the next is blank.
    preceded_by_whitespace = is_blankz_at(s, i);
    i += w;
    if (i < s.size()) followed_by_whitespace = is_blankz_at(s, i + width_of(at(s, i)));
  }
  a.multiline = line_breaks;
  // Leading or trailing blanks and breaks would be lost in plain text, but single quotes still
  // keep them.
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.block_plain_allowed = false;
  }
  // A space after a break, or a space before a break, cannot survive single-quote folding, so only
  // double quotes remain.
  if (break_space) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (line_breaks || block_indicators) a.block_plain_allowed = false;
  return a;
}

enum class Style { plain, single, dbl };

}  // namespace

// Mirrors the emitter's state. `indent` is -1 before the root, and `indents` saves the value that
// each non-empty collection restores when it ends. `whitespace` means no separating space is
// needed. `indention` means only indentation has been written on the current line.
struct YamlWriter::Fast {
  std::string out;
  int indent = -1;
  std::vector<int> indents;
  size_t column = 0;
  bool whitespace = true;
  bool indention = true;
  bool needs_emitter = false;
  std::string error;

  enum class Slot { root, item, key, value };
  struct Level {
    bool is_map;
    bool first = true;          // no entry written yet
    bool mapping_context;       // the collection is a mapping value
    bool expect_value = false;  // a key was written, its value comes next
    bool simple_key = true;     // that key was written as a simple key
  };
  std::vector<Level> stack;
  bool root_done = false;

  bool failed() const { return needs_emitter || !error.empty(); }

  void put(char c) {
    out.push_back(c);
    ++column;
  }
  void put_break() {
    out.push_back('\n');
    column = 0;
  }
  // Breaks the line unless the line is still in indentation and short of the target column.
  // Example: after the item's "-" at column 1, a nested key at indent 2 needs no break; one space
  // pads to column 2, giving "- key: v".
  void write_indent() {
    int ind = indent >= 0 ? indent : 0;
    if (!indention || static_cast<int>(column) > ind ||
        (static_cast<int>(column) == ind && !whitespace)) {
      put_break();
    }
    while (static_cast<int>(column) < ind) put(' ');
    whitespace = true;
    indention = true;
  }
  // `need_whitespace` adds a separating space only after non-blank output; an indicator with
  // `is_indention` false ends the indentation run for the rest of the line.
  void indicator(std::string_view text, bool need_whitespace, bool is_whitespace,
                 bool is_indention) {
    if (need_whitespace && !whitespace) put(' ');
    out.append(text);
    column += text.size();
    whitespace = is_whitespace;
    indention = indention && is_indention;
  }
  // Saves the current indent; the first level goes from -1 to 0. An indentless sequence keeps its
  // parent's indent, so a sequence as a mapping value is written as "k:" followed by "- a" in the
  // key's column.
  void increase_indent(bool indentless) {
    indents.push_back(indent);
    if (indent < 0) {
      indent = 0;
    } else if (!indentless) {
      indent += 2;
    }
  }

  // Everything that precedes a node in its parent: returns whether the node
  // is a mapping value (the emitter's mapping context) and sets `simple_key`
  // when it is a simple key.
  bool before_node(bool is_key, bool key_is_simple) {
    if (stack.empty()) {
      if (root_done) error = "a second root node";
      return false;
    }
    Level& l = stack.back();
    if (l.is_map) {
      // Key position: a mapping entry must start with a key. A key that is not simple gets a "?"
      // prefix, and its ':' later goes on its own line.
      if (!l.expect_value) {
        if (!is_key) {
          error = "a mapping entry without a key";
          return false;
        }
        if (l.first) increase_indent(false);
        l.first = false;
        write_indent();
        if (!key_is_simple) indicator("?", true, false, true);
        l.simple_key = key_is_simple;
        l.expect_value = true;
        return true;
      }
      // Value position: a simple key's ':' follows the key directly.
      if (l.simple_key) {
        indicator(":", false, false, false);
      } else {
        write_indent();
        indicator(":", true, false, true);
      }
      l.expect_value = false;
      return true;
    }
    // The sequence is indentless only when it is a mapping value and the line has already left
    // indentation (after "k:").
    if (l.first) increase_indent(l.mapping_context && !indention);
    l.first = false;
    write_indent();
    indicator("-", true, false, true);
    return false;
  }

  void begin(bool is_map) {
    if (failed()) return;
    if (stack.empty() && root_done) {
      error = "a second root node";
      return;
    }
    bool mapping_context = before_node(false, true);
    // The remaining Level fields start at their defaults: first entry pending, no key written.
    stack.push_back(Level{is_map, true, mapping_context});
  }

  void end(bool is_map) {
    if (failed()) return;
    if (stack.empty() || stack.back().is_map != is_map) {
      error = "unbalanced end of collection";
      return;
    }
    // No entry means increase_indent never ran, so nothing is popped; only the flow pair is
    // written, as in "k: {}".
    if (stack.back().first) {  // empty: flow style
      indicator(is_map ? "{" : "[", true, true, false);
      indicator(is_map ? "}" : "]", false, false, false);
    } else {
      // Restores the indent saved when the first entry was written.
      indent = indents.back();
      indents.pop_back();
    }
    stack.pop_back();
    if (stack.empty()) root_done = true;
  }

  void scalar(std::string_view s, bool is_key, bool plain_implicit, bool want_plain) {
    if (failed()) return;
    if (stack.empty()) {
      needs_emitter = true;  // a scalar root: the emitter's open-ended rules
      return;
    }
    if (!is_valid_utf8(s)) {
      error = "invalid UTF-8 in text";
      return;
    }
    ScalarAnalysis a = analyze(s);
    // Keys over 128 bytes or with breaks use the "?" form, so a 200-byte key comes out as "?
    // <key>" with ": <value>" on the next line.
    const bool key_is_simple = is_key && s.size() <= 128 && !a.multiline;
    before_node(is_key, key_is_simple);
    if (failed()) return;
    const bool simple_key_context = is_key && key_is_simple;
    Style style = want_plain ? Style::plain : Style::single;
    if (simple_key_context && a.multiline) style = Style::dbl;
    if (style == Style::plain) {
      // `plain_implicit` false forces quotes, so str("true") is written as 'true'. An empty simple
      // key cannot be plain, because nothing would come before the ':'.
      if (!a.block_plain_allowed || (s.empty() && simple_key_context) || !plain_implicit) {
        style = Style::single;
      }
    }
    if (style == Style::single && !a.single_quoted_allowed) style = Style::dbl;
    switch (style) {
      case Style::plain:
        if (!whitespace) put(' ');
        out.append(s);
        column += s.size();
        break;
      case Style::single:
        // The emitter folds multi-line single-quoted text, and that layout is not reproduced here.
        // The output so far is discarded because finish then fails.
        if (a.multiline) {
          needs_emitter = true;
          return;
        }
        indicator("'", true, false, false);
        for (char c : s) {
          // Single quotes are escaped by doubling them.
          if (c == '\'') out.push_back('\'');
          out.push_back(c);
        }
        column += s.size();  // only the line's end matters, and none follows
        indicator("'", false, false, false);
        break;
      case Style::dbl:
        double_quoted(s);
        break;
    }
    // After any scalar the line holds content, so the next node needs a space or a break.
    whitespace = false;
    indention = false;
  }

  void double_quoted(std::string_view s) {
    indicator("\"", true, false, false);
    static const char* hex = "0123456789ABCDEF";
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = at(s, i);
      size_t w = width_of(c);
      bool bom = c == 0xEF && at(s, i + 1) == 0xBB && at(s, i + 2) == 0xBF;
      if (!is_printable_at(s, i) || bom || is_break_at(s, i) || c == '"' || c == '\\') {
        uint32_t v = w == 1 ? c : w == 2 ? c & 0x1F : w == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < w; ++k) v = (v << 6) | (at(s, i + k) & 0x3F);
        out.push_back('\\');
        switch (v) {
          case 0x00:
            out.push_back('0');
            break;
          case 0x07:
            out.push_back('a');
            break;
          case 0x08:
            out.push_back('b');
            break;
          case 0x09:
            out.push_back('t');
            break;
          case 0x0A:
            out.push_back('n');
            break;
          case 0x0B:
            out.push_back('v');
            break;
          case 0x0C:
            out.push_back('f');
            break;
          case 0x0D:
            out.push_back('r');
            break;
          case 0x1B:
            out.push_back('e');
            break;
          case 0x22:
            out.push_back('"');
            break;
          case 0x5C:
            out.push_back('\\');
            break;
          case 0x85:
            out.push_back('N');
            break;
          case 0xA0:
            out.push_back('_');
            break;
          case 0x2028:
            out.push_back('L');
            break;
          case 0x2029:
            out.push_back('P');
            break;
          default: {
            int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : 8;
            out.push_back(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
            for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(v >> (4 * k)) & 0xF]);
          }
        }
      } else {
        out.append(s.data() + i, w);
      }
      i += w;
    }
    column += 1;  // any positive column: nothing on this line depends on it
    indicator("\"", false, false, false);
  }

  bool finish(std::string& result, std::string& err) {
    // An incomplete document means no root was finished or collections are still open.
    if (!failed() && (!root_done || !stack.empty())) error = "incomplete document";
    // needs_emitter is checked before the error so that write_yaml reruns the document through the
    // emitter.
    if (needs_emitter) {
      err = "the document needs the YAML emitter";
      return false;
    }
    if (!error.empty()) {
      err = error;
      return false;
    }
    // Document end: the emitter's final write_indent breaks the last line.
    if (column > 0) put_break();
    result = std::move(out);
    return true;
  }
};

// Only one of impl_ and fast_ is ever set, and every public method tests fast_ first.
YamlWriter::YamlWriter(Engine engine) {
  if (engine == Engine::fast) {
    fast_ = std::make_unique<Fast>();
    return;
  }
  impl_ = std::make_unique<Impl>();
  init_emitter();
}

bool YamlWriter::needs_emitter() const { return fast_ && fast_->needs_emitter; }

YamlWriter::YamlWriter() : impl_(std::make_unique<Impl>()) { init_emitter(); }

// Unicode output keeps non-ASCII as UTF-8 instead of escapes, and width -1 turns off line folding.
// The implicit document start writes no "---". Stream and document start are emitted here so that
// begin_* can follow straight away.
void YamlWriter::init_emitter() {
  yaml_emitter_initialize(&impl_->emitter);
  yaml_emitter_set_output(&impl_->emitter, &Impl::write_handler, impl_.get());
  yaml_emitter_set_unicode(&impl_->emitter, 1);
  yaml_emitter_set_width(&impl_->emitter, -1);
  yaml_emitter_set_indent(&impl_->emitter, 2);
  yaml_event_t ev;
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  impl_->emit(ev);
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  impl_->emit(ev);
}

// Only the emitter engine has an emitter to release.
YamlWriter::~YamlWriter() {
  if (impl_) yaml_emitter_delete(&impl_->emitter);
}

void YamlWriter::begin_map() {
  if (fast_) return fast_->begin(true);
  yaml_event_t ev;
  yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  impl_->emit(ev);
}
void YamlWriter::end_map() {
  if (fast_) return fast_->end(true);
  yaml_event_t ev;
  yaml_mapping_end_event_initialize(&ev);
  impl_->emit(ev);
}
void YamlWriter::begin_seq() {
  if (fast_) return fast_->begin(false);
  yaml_event_t ev;
  yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  impl_->emit(ev);
}
void YamlWriter::end_seq() {
  if (fast_) return fast_->end(false);
  yaml_event_t ev;
  yaml_sequence_end_event_initialize(&ev);
  impl_->emit(ev);
}

// The emitter engine needs no separate key call, because libyaml tells keys from values by their
// position in the mapping.
void YamlWriter::key(std::string_view k) {
  if (fast_) {
    bool plain = !yaml_needs_quotes(k);
    return fast_->scalar(k, true, plain, plain);
  }
  str(k);
}

void YamlWriter::str(std::string_view s) {
  if (fast_) {
    bool plain = !yaml_needs_quotes(s);
    return fast_->scalar(s, false, plain, plain);
  }
  if (yaml_needs_quotes(s)) {
    impl_->scalar(s, false, YAML_SINGLE_QUOTED_SCALAR_STYLE);
  } else {
    // libyaml itself switches to a quoted style when the text cannot be plain.
    impl_->scalar(s, true, YAML_ANY_SCALAR_STYLE);
  }
}
void YamlWriter::null() {
  // These values stay plain and implicit so that they read back as null and booleans rather than
  // strings.
  if (fast_) return fast_->scalar("null", false, true, true);
  impl_->scalar("null", true, YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::boolean(bool b) {
  if (fast_) return fast_->scalar(b ? "true" : "false", false, true, true);
  impl_->scalar(b ? "true" : "false", true, YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::i64(int64_t v) {
  char buf[32];
  // 32 bytes is more than the 20 characters of the longest int64, so to_chars always fits.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  if (fast_) return fast_->scalar(text, false, true, true);
  impl_->scalar(text, true, YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::u64(uint64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  if (fast_) return fast_->scalar(text, false, true, true);
  impl_->scalar(text, true, YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::f64(double v) {
  std::string t = yaml_float_text(v);
  if (fast_) return fast_->scalar(t, false, true, true);
  impl_->scalar(t, true, YAML_PLAIN_SCALAR_STYLE);
}

// Closes the document (implicit end, so no "...") and then the stream. Flushing happens only when
// nothing has failed.
bool YamlWriter::finish(std::string& out, std::string& error) {
  if (fast_) return fast_->finish(out, error);
  yaml_event_t ev;
  yaml_document_end_event_initialize(&ev, 1);
  impl_->emit(ev);
  yaml_stream_end_event_initialize(&ev);
  impl_->emit(ev);
  if (!impl_->failed && !yaml_emitter_flush(&impl_->emitter)) {
    impl_->failed = true;
    impl_->error = "YAML emitter could not flush";
  }
  if (impl_->failed) {
    error = impl_->error;
    return false;
  }
  out = std::move(impl_->out);
  return true;
}

namespace {

// Accepts '_' as a digit separator, as YAML 1.1 integers do; the text must not be empty.
bool is_digits(std::string_view s, bool (*ok)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!ok(c) && c != '_') return false;
  return true;
}
bool dec(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool oct(char c) { return c >= '0' && c <= '7'; }

// Examples: "1_000", "1:20", ".5", "1e5", "0x1F" and "-.inf" count as numeric, while ".", "1e" and
// "1.2.3" do not, because the scan must reach the end.
bool looks_numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return is_digits(s.substr(2), hex);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
    return is_digits(s.substr(2), oct);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    return is_digits(s.substr(2), [](char c) { return c == '0' || c == '1'; });
  }
  static const char* specials[] = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  for (const char* sp : specials)
    if (s == sp) return true;
  // [digits][.digits][(e|E)[+-]digits], with at least one digit before the exponent;
  // also sexagesimal forms (1:20) that YAML 1.1 readers take for numbers.
  size_t i = 0, digits = 0;
  while (i < s.size() && (dec(s[i]) || s[i] == '_' || s[i] == ':')) digits += dec(s[i++]);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (dec(s[i]) || s[i] == '_')) digits += dec(s[i++]);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && dec(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

// Checks the first character as a quick filter, so "abc" returns false at once. Only texts
// starting with one of those characters are compared with the keywords and parsed as numbers.
bool yaml_needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  // Every keyword and number below starts with one of these characters.
  static constexpr std::string_view kFirst = "~nNtTfFyYoO=<+-.0123456789";
  if (kFirst.find(s[0]) == std::string_view::npos) return false;
  static constexpr std::string_view words[] = {
      "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "yes", "Yes",  "YES",  "no",   "No",   "NO",   "on",   "On",    "ON",    "off",
      "Off", "OFF",  "y",    "Y",    "n",    "N",    "=",    "<<"};
  for (std::string_view w : words)
    if (s == w) return true;
  return looks_numeric(s);
}

// Takes to_chars' shortest round-trip text and adds ".0" to a mantissa that has no '.', in front
// of any exponent: 1.0 gives "1" then "1.0", 1e300 gives "1e+300" then "1.0e+300", and 2.5e-07
// stays as it is.
std::string yaml_float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string t(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = t.find_first_of("eE");
  std::string mant = e == std::string::npos ? t : t.substr(0, e);
  if (mant.find('.') == std::string::npos) mant += ".0";
  return e == std::string::npos ? mant : mant + t.substr(e);
}

}  // namespace pl_netlist
