// Block-style YAML output through libyaml's emitter. Strings that a YAML
// reader would take for another type (numbers, booleans, null, empty) are
// written quoted, so every document reads back to the same values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pl_netlist {

class YamlWriter {
 public:
  // `emitter`: libyaml's emitter lays the document out. `fast`: the text is
  // written directly, with the emitter's layout and scalar styles (same
  // bytes), for documents whose root is a mapping or sequence and whose
  // scalars fit on one line; anything else makes finish() fail with
  // needs_emitter() set (write_yaml() then reruns through the emitter).
  enum class Engine { emitter, fast };

  YamlWriter();  // Engine::emitter
  explicit YamlWriter(Engine engine);
  ~YamlWriter();
  YamlWriter(const YamlWriter&) = delete;
  YamlWriter& operator=(const YamlWriter&) = delete;

  void begin_map();
  void end_map();
  void begin_seq();
  void end_seq();
  // A mapping key: written like str() (the same quoting rules).
  void key(std::string_view k);
  void str(std::string_view s);
  void null();
  void boolean(bool b);
  void i64(int64_t v);
  void u64(uint64_t v);
  void f64(double v);

  // Ends the document. On success `out` holds the text (ending in a newline)
  // and the result is true; otherwise `error` holds the emitter's message.
  bool finish(std::string& out, std::string& error);

  // Fast engine: finish() failed only because the document needs the emitter.
  bool needs_emitter() const;

 private:
  void init_emitter();

  struct Impl;
  struct Fast;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Fast> fast_;
};

// Writes one document with `emit(YamlWriter&)`, through the fast engine and,
// when that cannot lay the document out, again through the emitter. The text
// is the emitter's either way.
template <class F>
bool write_yaml(F&& emit, std::string& out, std::string& error) {
  {
    YamlWriter fast(YamlWriter::Engine::fast);
    emit(fast);
    if (fast.finish(out, error)) return true;
    if (!fast.needs_emitter()) return false;
  }
  YamlWriter slow;
  emit(slow);
  return slow.finish(out, error);
}

// True when a plain scalar with this text would not read back as a string.
bool yaml_needs_quotes(std::string_view s);

// Shortest text that reads back as the same double and looks like a float to
// a YAML reader (".inf", "-.inf", ".nan", "1.0", "2.5e-07").
std::string yaml_float_text(double v);

}  // namespace pl_netlist
