/*
 * Produces YAML text by feeding libyaml emitter events from a small streaming API. The constructor
 * opens the stream and an implicit document. Callers then nest begin_map/end_map and
 * begin_seq/end_seq around scalar calls, and finish closes the document and stream, flushes, and
 * hands back the text. All output is appended to Impl::out through write_handler. The first
 * failure records failed and error, later events are discarded, and finish reports it.
 * yaml_needs_quotes and yaml_float_text choose how strings and doubles are written so a YAML
 * reader gets back the same type.
 */
#include "schematic/yaml_writer.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "schematic/text.h"

namespace pl_netlist {

struct YamlWriter::Impl {
  yaml_emitter_t emitter{};
  std::string out;
  std::string error;
  bool failed = false;

  // libyaml output callback; data is the Impl registered in the constructor, and returning 1
  // reports every write as successful.
  static int write_handler(void* data, unsigned char* buffer, size_t size) {
    static_cast<Impl*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  void emit(yaml_event_t& ev) {
    // After a failure the event is not passed to libyaml, so it is freed here instead.
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, &ev)) {
      failed = true;
      // problem can be null, so a generic text takes its place.
      error = emitter.problem ? emitter.problem : "YAML emitter error";
    }
  }

  void scalar(std::string_view s, bool plain_ok, yaml_scalar_style_t style) {
    if (failed) return;
    // Bytes are checked before they reach libyaml; invalid text fails the whole writer.
    if (!is_valid_utf8(s)) {
      failed = true;
      error = "invalid UTF-8 in text";
      return;
    }
    yaml_event_t ev;
    // plain_implicit follows plain_ok and quoted_implicit is 1, so no tag is written in either
    // style.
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

// Impl is held on the heap, so the pointer given to libyaml as callback data stays the same for
// the writer's life.
YamlWriter::YamlWriter() : impl_(std::make_unique<Impl>()) {
  yaml_emitter_initialize(&impl_->emitter);
  yaml_emitter_set_output(&impl_->emitter, &Impl::write_handler, impl_.get());
  yaml_emitter_set_unicode(&impl_->emitter, 1);
  // A negative width turns off line folding so long scalars stay on one line; indent 2 sets the
  // nesting step.
  yaml_emitter_set_width(&impl_->emitter, -1);
  yaml_emitter_set_indent(&impl_->emitter, 2);
  yaml_event_t ev;
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  impl_->emit(ev);
  // Implicit start, so no '---' marker is written, as the expected output in the tests shows.
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  impl_->emit(ev);
}

YamlWriter::~YamlWriter() { yaml_emitter_delete(&impl_->emitter); }

void YamlWriter::begin_map() {
  yaml_event_t ev;
  yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  impl_->emit(ev);
}
void YamlWriter::end_map() {
  yaml_event_t ev;
  yaml_mapping_end_event_initialize(&ev);
  impl_->emit(ev);
}
void YamlWriter::begin_seq() {
  yaml_event_t ev;
  yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  impl_->emit(ev);
}
void YamlWriter::end_seq() {
  yaml_event_t ev;
  yaml_sequence_end_event_initialize(&ev);
  impl_->emit(ev);
}

void YamlWriter::str(std::string_view s) {
  // Text that would read back as another type is single-quoted with plain_implicit 0, so libyaml
  // cannot drop the quotes.
  if (yaml_needs_quotes(s)) {
    impl_->scalar(s, false, YAML_SINGLE_QUOTED_SCALAR_STYLE);
  } else {
    // libyaml itself switches to a quoted style when the text cannot be plain.
    impl_->scalar(s, true, YAML_ANY_SCALAR_STYLE);
  }
}
// null and the booleans are written plain on purpose so they read back as YAML null and booleans.
void YamlWriter::null() { impl_->scalar("null", true, YAML_PLAIN_SCALAR_STYLE); }
void YamlWriter::boolean(bool b) {
  impl_->scalar(b ? "true" : "false", true, YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::i64(int64_t v) {
  // 32 bytes hold any 64-bit integer with its sign, at most 20 characters.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  impl_->scalar(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), true,
                YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::u64(uint64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  impl_->scalar(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), true,
                YAML_PLAIN_SCALAR_STYLE);
}
void YamlWriter::f64(double v) {
  std::string t = yaml_float_text(v);
  impl_->scalar(t, true, YAML_PLAIN_SCALAR_STYLE);
}

bool YamlWriter::finish(std::string& out, std::string& error) {
  yaml_event_t ev;
  // The closing events also go through emit, so after an earlier failure they are only freed.
  yaml_document_end_event_initialize(&ev, 1);
  impl_->emit(ev);
  yaml_stream_end_event_initialize(&ev);
  impl_->emit(ev);
  // Flushing runs only without a prior failure, so the first error message is the one kept.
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

// Accepts a non-empty run of allowed digits with '_' separators, as YAML 1.1 numbers allow.
bool is_digits(std::string_view s, bool (*ok)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!ok(c) && c != '_') return false;
  return true;
}
bool dec(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool oct(char c) { return c >= '0' && c <= '7'; }

// Broad test for text a YAML reader might take as a number: optional sign, hex/octal/binary
// prefixes, the .inf/.nan words, or decimal with fraction and exponent. Example: '-2.5' drops the
// sign, scans '2', '.', '5' with two digits and ends at the end, so true; '1e' has an exponent
// with no digits, so false.
bool looks_numeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  // size > 2 keeps a bare '0x' out of the hex branch; it then fails as decimal because 'x' stops
  // the scan early.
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
  // Rejects text made only of '.', '_' or ':' such as '_:' or '.'.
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

// Empty text, the YAML 1.1 null and boolean spellings listed, '=' and the merge key '<<' all need
// quotes, and so does anything looks_numeric accepts. The words match exactly, so other
// capitalisations are left to libyaml's own style choice.
bool yaml_needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  static const char* words[] = {"~",     "null",  "Null",  "NULL", "true", "True", "TRUE",
                                "false", "False", "FALSE", "yes",  "Yes",  "YES",  "no",
                                "No",    "NO",    "on",    "On",   "ON",   "off",  "Off",
                                "OFF",   "y",     "Y",     "n",    "N",    "=",    "<<"};
  for (const char* w : words)
    if (s == w) return true;
  return looks_numeric(s);
}

// Takes the shortest round-trip text from to_chars and adds '.0' to a mantissa without a point so
// it reads back as a float: 1e20 prints '1e+20' and becomes '1.0e+20', while 0.5 stays '0.5'.
std::string yaml_float_text(double v) {
  // NaN and infinities use YAML's spellings, which looks_numeric also matches when they appear as
  // strings.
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
