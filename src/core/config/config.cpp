#include "core/config/config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/file_io.h"

namespace tessik_core::config {

namespace {

constexpr std::string_view kTessikToml = "tessik.toml";
constexpr std::string_view kPyprojectToml = "pyproject.toml";

// toml++ bounds the nesting of arrays and inline tables itself (256 levels),
// but builds one table per segment of a dotted key or table header and tears
// them down recursively: a key of some 50000 segments overflows the stack.
// Keys are therefore measured before parsing, by a scan that skips strings
// and comments and counts the dots in each run of key-like text. A settings
// file needs two segments ("tool.tessik"); 32 leaves room for any other tool.
//
// The same scan refuses any character beyond ASCII outside strings and
// comments: TOML allows none there, and toml++ 3.3's test for non-ASCII
// white space reaches __builtin_unreachable for most code points between
// U+00A1 and U+FEFE (only a few blocks of that range are handled), which is
// undefined behaviour on input as ordinary as "é = 1".
constexpr size_t kMaxKeyDots = 31;

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ' ' || c == '\t';
}

Status check_keys(std::string_view s) {
  size_t dots = 0;
  size_t line = 1;
  // A byte-order mark may open the file.
  size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto step = [&](size_t n) {
    for (size_t end = std::min(s.size(), i + n); i < end; ++i) line += s[i] == '\n';
  };
  // The last byte before `i` that is not a space or a tab: a quote opens a
  // string only where a key or a value may begin. Anywhere else (inside a
  // bare word, after a value) the file is not TOML, and taking the quote for
  // a string would let the characters behind it past this scan.
  char last = '\n';
  while (i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if ((c == '"' || c == '\'') &&
        std::string_view("\n\r=[,{.").find(last) == std::string_view::npos) {
      return TessikError::parse("unexpected quote at line " + std::to_string(line));
    }
    if (c == '"' || c == '\'') {
      last = c;
      // A quoted key segment continues the run; its dots are its own.
      const std::string_view triple = c == '"' ? "\"\"\"" : "'''";
      if (s.substr(i, 3) == triple) {
        step(3);
        while (i < s.size() && s.substr(i, 3) != triple) step(c == '"' && s[i] == '\\' ? 2 : 1);
        step(3);
        while (i < s.size() && s[i] == c) step(1);  // up to two quotes end the content
      } else {
        step(1);
        while (i < s.size() && s[i] != c && s[i] != '\n') step(c == '"' && s[i] == '\\' ? 2 : 1);
        step(1);
      }
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The text is valid UTF-8: the lead byte gives the sequence's length.
      const unsigned char lead = static_cast<unsigned char>(c);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      return TessikError::parse("unexpected character '" + std::string(s.substr(i, length)) +
                                "' at line " + std::to_string(line));
    }
    if (c == '.') {
      if (++dots > kMaxKeyDots) {
        return TessikError::parse("key with more than " + std::to_string(kMaxKeyDots + 1) +
                                  " segments at line " + std::to_string(line));
      }
    } else if (!key_char(c)) {
      dots = 0;
    }
    if (c != ' ' && c != '\t') last = c;
    step(1);
  }
  return ok_status();
}

Result<toml::table> parse_toml(std::string_view text) {
  if (!pl_netlist::is_valid_utf8(text)) return TessikError::parse("not valid UTF-8");
  // Control characters other than tab and line ends are refused anywhere:
  // TOML allows them nowhere unescaped, and the reason names the character.
  for (size_t i = 0, line = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      return TessikError::parse(
          "control character U+00" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
          std::string(1, "0123456789ABCDEF"[c & 15]) + " at line " + std::to_string(line));
    }
  }
  if (auto keys = check_keys(text); !keys) return keys.take_error();
  try {
    // The scan follows strings as valid TOML writes them; text that is not
    // TOML can still lead it astray (a quote it takes for a string that the
    // TOML reader does not), and the reader's character tests are not safe
    // on what lies behind. So a text with characters beyond ASCII is first
    // parsed as a copy in which each such character is spelled "~" and the
    // hex of its bytes (one spelling per character, so quoted keys stay
    // distinct, and none a bare word may hold): the copy cannot reach those
    // tests, and its errors are the text's own (lines are kept). When the
    // copy is valid TOML, quotes and comments sit where the scan found them,
    // every character beyond ASCII lies in a string or a comment, and the
    // text itself is parsed for its values.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      std::string ascii;
      ascii.reserve(text.size() * 3);
      for (size_t i = bom; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
          ascii += static_cast<char>(c);
          ++i;
          continue;
        }
        // Valid UTF-8: the lead byte gives the sequence's length.
        const size_t end = std::min(text.size(), i + (c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2));
        ascii += '~';
        for (; i < end; ++i) {
          const unsigned char b = static_cast<unsigned char>(text[i]);
          ascii += "0123456789ABCDEF"[b >> 4];
          ascii += "0123456789ABCDEF"[b & 15];
        }
      }
      (void)toml::parse(ascii);
    }
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return TessikError::parse(std::string(e.description()) + " at line " +
                              std::to_string(e.source().begin.line) + " column " +
                              std::to_string(e.source().begin.column));
  } catch (const std::exception& e) {
    return TessikError::parse(e.what());
  }
}

const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Reads the settings from `table`; `prefix` names the table in reasons
// ("" or "tool.tessik.").
class SettingsReader {
 public:
  SettingsReader(const toml::table& table, std::string prefix)
      : table_(table), prefix_(std::move(prefix)) {}

  Result<TessikConfig> read() {
    TessikConfig config;
    if (const toml::node* n = table_.get("tolerance")) {
      const auto* v = n->as_integer();
      if (!v) return wrong("tolerance", "an integer", *n);
      config.tolerance = v->get();
    }
    if (const toml::node* n = table_.get("top-cell")) {
      const auto* v = n->as_string();
      if (!v) return wrong("top-cell", "a string", *n);
      config.top_cell = v->get();
    }
    if (const toml::node* n = table_.get("short-layers")) {
      std::vector<Layer> layers;
      const toml::array* list = n->as_array();
      bool ok = list != nullptr;
      for (size_t i = 0; ok && i < list->size(); ++i) {
        auto layer = read_layer((*list)[i]);
        ok = layer.has_value();
        if (ok) layers.push_back(*layer);
      }
      if (!ok) return bad("short-layers", "expected an array of [layer, datatype] pairs");
      config.short_layers = std::move(layers);
    }
    if (const toml::node* n = table_.get("connected-layers")) {
      std::vector<LayerPair> pairs;
      const toml::array* list = n->as_array();
      bool ok = list != nullptr;
      for (size_t i = 0; ok && i < list->size(); ++i) {
        const toml::array* pair = (*list)[i].as_array();
        ok = pair != nullptr && pair->size() == 2;
        if (!ok) break;
        auto first = read_layer((*pair)[0]);
        auto second = read_layer((*pair)[1]);
        ok = first && second;
        if (ok) pairs.emplace_back(*first, *second);
      }
      if (!ok) {
        return bad("connected-layers",
                   "expected an array of [[layer, datatype], [layer, datatype]] pairs");
      }
      config.connected_layers = std::move(pairs);
    }
    if (const toml::node* n = table_.get("equivalent-ports")) {
      auto groups = read_equivalent_ports(*n);
      if (!groups) {
        return bad("equivalent-ports", "expected \"auto\" or a table of port-name arrays");
      }
      config.equivalent_ports = std::move(*groups);
    }
    for (const auto& [key, field] :
         {std::pair{"use-pins", &TessikConfig::use_pins},
          std::pair{"allow-schematic-opens", &TessikConfig::allow_schematic_opens},
          std::pair{"check-widths", &TessikConfig::check_widths},
          std::pair{"explain", &TessikConfig::explain}}) {
      if (const toml::node* n = table_.get(key)) {
        const auto* v = n->as_boolean();
        if (!v) return wrong(key, "a boolean", *n);
        config.*field = v->get();
      }
    }
    return config;
  }

 private:
  // [layer, datatype]: exactly two integers in the signed 32-bit range.
  static std::optional<Layer> read_layer(const toml::node& node) {
    const toml::array* pair = node.as_array();
    if (pair == nullptr || pair->size() != 2) return std::nullopt;
    int32_t numbers[2];
    for (size_t i = 0; i < 2; ++i) {
      const auto* v = (*pair)[i].as_integer();
      if (v == nullptr || v->get() < std::numeric_limits<int32_t>::min() ||
          v->get() > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
      }
      numbers[i] = static_cast<int32_t>(v->get());
    }
    return Layer{numbers[0], numbers[1]};
  }

  // "auto" exactly, or a table whose values are arrays of strings; groups in
  // the table's (sorted) key order.
  static std::optional<EquivalentPortsConfig> read_equivalent_ports(const toml::node& node) {
    if (const auto* text = node.as_string()) {
      if (text->get() != "auto") return std::nullopt;
      return EquivalentPortsConfig{EquivalentPortsConfig::AutoLiteral{}};
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) return std::nullopt;
    EquivalentGroups groups;
    for (const auto& [component, ports_node] : *table) {
      const toml::array* ports = ports_node.as_array();
      if (ports == nullptr) return std::nullopt;
      std::vector<std::string> names;
      for (const toml::node& port : *ports) {
        const auto* name = port.as_string();
        if (name == nullptr) return std::nullopt;
        names.push_back(name->get());
      }
      groups.emplace_back(std::string(component.str()), std::move(names));
    }
    return EquivalentPortsConfig{std::move(groups)};
  }

  TessikError wrong(const char* key, const char* expected, const toml::node& found) const {
    return bad(key, std::string("expected ") + expected + ", found " + type_name(found));
  }
  TessikError bad(const char* key, const std::string& what) const {
    return TessikError::parse("\"" + prefix_ + key + "\": " + what);
  }

  const toml::table& table_;
  std::string prefix_;
};

Result<std::optional<TessikConfig>> read_candidate(const std::filesystem::path& path,
                                                   bool pyproject) {
  auto text = read_file(path.native());
  if (!text) return text.take_error();
  if (pyproject) return parse_pyproject_toml(*text);
  auto settings = parse_tessik_toml(*text);
  if (!settings) return settings.take_error();
  return std::optional<TessikConfig>(std::move(settings).value());
}

// Takes the candidate's settings into `load` when it is usable; an existing
// file that is not usable is listed. A missing file, or a pyproject.toml
// without [tool.tessik], is passed over silently.
bool use_candidate(const std::filesystem::path& path, bool pyproject, ConfigLoad& load) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  auto settings = read_candidate(path, pyproject);
  if (!settings) {
    load.ignored.push_back({path, settings.error().text});
    return false;
  }
  if (!*settings) return false;
  load.config = std::move(**settings);
  load.source = path;
  return true;
}

}  // namespace

std::string IgnoredFile::warning() const { return "ignoring " + path.string() + ": " + reason; }

Result<TessikConfig> parse_tessik_toml(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return table.take_error();
  return SettingsReader(*table, "").read();
}

Result<std::optional<TessikConfig>> parse_pyproject_toml(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return table.take_error();
  const toml::node* tool = table->get("tool");
  if (tool == nullptr) return std::optional<TessikConfig>();
  if (!tool->is_table()) {
    return TessikError::parse("\"tool\": expected a table, found " + std::string(type_name(*tool)));
  }
  const toml::node* tessik = tool->as_table()->get("tessik");
  if (tessik == nullptr) return std::optional<TessikConfig>();
  if (!tessik->is_table()) {
    return TessikError::parse("\"tool.tessik\": expected a table, found " +
                              std::string(type_name(*tessik)));
  }
  auto config = SettingsReader(*tessik->as_table(), "tool.tessik.").read();
  if (!config) return config.take_error();
  return std::optional<TessikConfig>(std::move(config).value());
}

ConfigLoad TessikConfig::load() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Without a current directory the two names are tried once, as relative
  // names.
  if (ec) cwd.clear();
  return load_from(cwd);
}

ConfigLoad TessikConfig::load_from(const std::filesystem::path& directory) {
  ConfigLoad load;
  std::filesystem::path dir = directory;
  for (;;) {
    if (use_candidate(dir / kTessikToml, false, load)) return load;
    if (use_candidate(dir / kPyprojectToml, true, load)) return load;
    std::filesystem::path parent = dir.parent_path();
    // The root is its own parent; a relative name runs out of parents.
    if (parent == dir || dir.empty()) return load;
    dir = std::move(parent);
  }
}

lvs::LvsConfig TessikConfig::to_lvs_config(
    const std::optional<int64_t>& tolerance_arg,
    const std::optional<std::vector<Layer>>& short_layers_arg,
    const std::optional<std::vector<LayerPair>>& connected_layers_arg,
    const std::optional<lvs::EquivalentPorts>& equivalent_ports_arg,
    const std::optional<bool>& use_pins_arg, const std::optional<std::string>& top_cell_arg,
    const std::optional<bool>& check_widths_arg, const std::optional<bool>& explain_arg) const {
  lvs::LvsConfig out;
  out.tolerance_nm = tolerance_arg.value_or(tolerance.value_or(1));
  out.short_layers = short_layers_arg.value_or(short_layers.value_or(std::vector<Layer>{}));
  out.connected_layers =
      connected_layers_arg.value_or(connected_layers.value_or(std::vector<LayerPair>{}));
  if (equivalent_ports_arg) {
    out.equivalent_ports = *equivalent_ports_arg;
  } else if (equivalent_ports) {
    if (const auto* groups = std::get_if<EquivalentGroups>(&equivalent_ports->value)) {
      out.equivalent_ports.value = lvs::EquivalentPorts::Explicit{*groups};
    } else {
      out.equivalent_ports.value = lvs::EquivalentPorts::Auto{};
    }
  }
  out.use_pins = use_pins_arg.value_or(use_pins.value_or(true));
  out.top_cell = top_cell_arg ? top_cell_arg : top_cell;
  out.check_widths = check_widths_arg.value_or(check_widths.value_or(false));
  out.explain = explain_arg.value_or(explain.value_or(false));
  return out;
}

}  // namespace tessik_core::config
