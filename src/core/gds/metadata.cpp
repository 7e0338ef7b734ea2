/*
 * Pulls ports, pins and cross-section widths out of property text with regular expressions, and
 * shortens generated cell names. Each parser first makes the text valid UTF-8. It then walks every
 * header match with for_each_entry, which passes the text from that match to the next NUL to a
 * callback. The callback strips any 'info' item and captures fields from what is left. Ports take
 * their widths from parse_cross_sections run on the same text, falling back to the layout's
 * widths. Ports are reordered by header index only when the current notation is seen.
 */
#include "core/gds/metadata.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/text.h"

namespace tessik_core::gds {

namespace metadata {

namespace {

// The metadata patterns, compiled on first use (thread-safe static
// initialisation) and shared read-only by every caller afterwards.
struct Patterns {
  RE2 cross_section_header{R"(moldkit:cross_section:([^']+)'\)=\{)"};
  RE2 width{R"('width'=>#l?(\d+))"};
  RE2 port_header{R"(moldkit:ports:(\d+)'\)=\{)"};
  RE2 name{R"('name'=>'([^']+)')"};
  RE2 trans{R"('trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\])"};
  // All-angle ports: rotation in degrees, magnification, x, y in micrometres.
  RE2 dcplx_trans{
      R"('dcplx_trans'=>\[dcplxtrans:r([-+0-9.eE]+)(?: \*[-+0-9.eE]+)? ([-+0-9.eE]+),([-+0-9.eE]+)\])"};
  RE2 port_type{R"('port_type'=>'([^']+)')"};
  RE2 port_cross_section{R"('cross_section'=>'([^']+)')"};
  RE2 pin_header{R"(moldkit:pins:(\d+)'\)=\{)"};
  RE2 pin_type{R"('pin_type'=>'([^']+)')"};
  RE2 pin_ports{R"('ports'=>\(([^)]+)\))"};
  RE2 port_ref{R"((?:#l(\d+)|'(\d+)'))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }
std::string_view view(const re2::StringPiece& s) { return {s.data(), s.size()}; }

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be consumed, so "12a" or an empty string gives nullopt rather than 12. A
  // value out of range for T also fails.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Calls f(segment, group1) for each match of `header`, left to right; the
// segment runs from the match to the next NUL (the end of that property value).
template <class F>
void for_each_entry(std::string_view text, const RE2& header, F&& f) {
  const re2::StringPiece input = piece(text);
  re2::StringPiece m[2];
  size_t pos = 0;
  // Match scans from pos to the end of the whole text, and group 1 of the header lands in m[1].
  while (pos < text.size() && header.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t nul = text.find('\0', start);
    f(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start),
      view(m[1]));
    // The search resumes after the header match, or one byte past its start if the match was
    // empty, so the loop always advances. It resumes at the header's end, not at the NUL, so
    // segments can overlap.
    pos = std::max(start + m[0].size(), start + 1);
  }
}

std::optional<double> parse_real(std::string_view s) {
  // from_chars rejects a leading '+', so a lone plus is dropped. "+-1" keeps its plus and
  // therefore fails to parse.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  return parse_number<double>(s);
}

// Degrees as the whole number nearest to the angle in [0, 360); 0 for a
// number that did not parse.
int32_t whole_degrees(std::optional<double> degrees) {
  if (!degrees || !std::isfinite(*degrees)) return 0;
  double d = std::fmod(*degrees, 360.0);
  if (d < 0) d += 360.0;
  // lround can reach 360 for values just below it (359.7 rounds to 360), and % 360 maps that to 0.
  // Example: -90 gives fmod -90, then 270.
  return static_cast<int32_t>(std::lround(d)) % 360;
}

// Micrometres in database units, to the nearest unit; 0 for a number that
// did not parse or does not fit.
int64_t to_dbu(std::optional<double> um, double dbu_um) {
  if (!um || !(dbu_um > 0)) return 0;
  const double units = std::round(*um / dbu_um);
  // Beyond about 9.2e18 the cast to int64_t would overflow, so such values become 0 like unparsed
  // ones. Example: 1.5 µm with dbu_um 0.001 gives 1500.
  if (!std::isfinite(units) || std::fabs(units) >= 9.2e18) return 0;
  return static_cast<int64_t>(units);
}

// The segment without its 'info'=>{...} item: free-form data of the
// layout's author, whose keys ('name', 'cross_section', ...) would otherwise
// be taken for the entry's own. Quoted text inside it may hold braces.
std::string_view without_info(std::string_view segment, std::string& storage) {
  static constexpr std::string_view kInfo = "'info'=>{";
  const size_t start = segment.find(kInfo);
  if (start == std::string_view::npos) return segment;
  size_t depth = 0;
  bool quoted = false;
  // The scan starts at the item's opening brace, so depth first becomes 1 there.
  size_t i = start + kInfo.size() - 1;
  for (; i < segment.size(); ++i) {
    const char c = segment[i];
    if (quoted) {
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // quoted text.
      if (c == '\\')
        ++i;
      else if (c == '\'')
        quoted = false;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      // The closing brace that brings depth back to 0 ends the item. Braces inside quotes are not
      // counted.
      break;
    }
  }
  // Keeps the text before the item and, if the item closed, the text after its closing brace. An
  // unclosed item drops everything from it to the end of the segment. The returned view points
  // into storage, so storage must outlive it.
  storage.assign(segment.substr(0, start));
  if (i < segment.size()) storage.append(segment.substr(i + 1));
  return storage;
}

std::optional<std::string> capture(std::string_view segment, const RE2& re) {
  re2::StringPiece g;
  // PartialMatch takes the first match anywhere in the segment, so the first matching item wins.
  if (!RE2::PartialMatch(piece(segment), re, &g)) return std::nullopt;
  return std::string(view(g));
}

}  // namespace

CrossSectionWidths parse_cross_sections(std::string_view raw) {
  const Patterns& p = patterns();
  std::string storage;
  const std::string_view text = pl_netlist::to_valid_utf8(raw, storage);
  CrossSectionWidths widths;
  for_each_entry(text, p.cross_section_header,
                 [&](std::string_view segment, std::string_view name) {
                   re2::StringPiece digits;
                   // A cross-section without a width item is skipped. So is a width too large for
                   // int64_t, which fails parse_number.
                   if (!RE2::PartialMatch(piece(segment), p.width, &digits)) return;
                   if (auto w = parse_number<int64_t>(view(digits)))
                     widths.insert_or_assign(std::string(name), *w);
                 });
  return widths;
}

std::vector<RawPort> parse_ports_from_properties(std::string_view raw,
                                                 const LayoutContext& layout) {
  const Patterns& p = patterns();
  std::string storage;
  const std::string_view text = pl_netlist::to_valid_utf8(raw, storage);

  const CrossSectionWidths widths = parse_cross_sections(text);
  // The cell's own widths are looked up first, then the layout-wide ones. A cross-section found in
  // neither leaves width empty.
  auto width_of = [&](const std::string& cross_section) -> std::optional<int64_t> {
    if (auto it = widths.find(cross_section); it != widths.end()) return it->second;
    if (auto it = layout.widths.find(cross_section); it != layout.widths.end()) return it->second;
    return std::nullopt;
  };

  std::vector<RawPort> ports;
  std::vector<uint64_t> indices;  // each port's header index
  bool current_notation = false;
  std::string scratch;
  for_each_entry(text, p.port_header, [&](std::string_view entry, std::string_view index) {
    const std::string_view segment = without_info(entry, scratch);
    auto name = capture(segment, p.name);
    // An entry without a name is dropped entirely and takes no place in the index ordering.
    if (!name) return;
    RawPort port;
    port.name = std::move(*name);
    re2::StringPiece rotation, x, y;
    // The integer form is tried first, so a segment holding both forms uses trans. A number too
    // large for its type becomes 0.
    if (RE2::PartialMatch(piece(segment), p.trans, &rotation, &x, &y)) {
      port.rotation = parse_number<int32_t>(view(rotation)).value_or(0);
      port.x = parse_number<int64_t>(view(x)).value_or(0);
      port.y = parse_number<int64_t>(view(y)).value_or(0);
    } else if (RE2::PartialMatch(piece(segment), p.dcplx_trans, &rotation, &x, &y)) {
      // Example: rotation -90 gives 270, and x 2.5 with dbu_um 0.001 gives 2500 units.
      port.rotation = whole_degrees(parse_real(view(rotation)));
      port.x = to_dbu(parse_real(view(x)), layout.dbu_um);
      port.y = to_dbu(parse_real(view(y)), layout.dbu_um);
    }
    port.port_type = capture(segment, p.port_type);
    port.cross_section = capture(segment, p.port_cross_section);
    if (port.cross_section) port.width = width_of(*port.cross_section);
    // A shortened segment means an 'info' item was removed, and that marks the current notation.
    if (segment.size() != entry.size()) current_notation = true;
    // An index that does not parse sorts after all others.
    indices.push_back(parse_number<uint64_t>(index).value_or(UINT64_MAX));
    ports.push_back(std::move(port));
  });
  // stable_sort keeps text order among equal indices. Example: headers 2, 0, 1 come out as ports
  // 0, 1, 2.
  if (current_notation && !std::is_sorted(indices.begin(), indices.end())) {
    // Pins count from port 0, so the list follows the header indices.
    std::vector<size_t> order(ports.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return indices[a] < indices[b]; });
    std::vector<RawPort> sorted;
    sorted.reserve(ports.size());
    for (size_t i : order) sorted.push_back(std::move(ports[i]));
    ports = std::move(sorted);
  }
  return ports;
}

std::vector<RawPin> parse_pins_from_properties(std::string_view raw) {
  const Patterns& p = patterns();
  std::string storage;
  const std::string_view text = pl_netlist::to_valid_utf8(raw, storage);

  std::vector<RawPin> pins;
  std::string scratch;
  for_each_entry(text, p.pin_header, [&](std::string_view entry, std::string_view) {
    const std::string_view segment = without_info(entry, scratch);
    auto name = capture(segment, p.name);
    if (!name) return;
    RawPin pin;
    pin.name = std::move(*name);
    pin.pin_type = capture(segment, p.pin_type);
    re2::StringPiece list;
    if (RE2::PartialMatch(piece(segment), p.pin_ports, &list)) {
      re2::StringPiece rest = list, plain, quoted;
      // FindAndConsume moves rest past each reference. Only the group that matched (#l form or
      // quoted form) has a non-null data pointer, which tells the two apart.
      while (RE2::FindAndConsume(&rest, p.port_ref, &plain, &quoted)) {
        const std::string_view digits = view(plain.data() ? plain : quoted);
        // A reference that overflows uint64_t is skipped without a placeholder.
        if (auto index = parse_number<uint64_t>(digits)) pin.ports.push_back(*index);
      }
    }
    pins.push_back(std::move(pin));
  });
  return pins;
}

}  // namespace metadata

// Example: "mmi_parlet_X" is cut to "mmi". "bend_euler_R10" becomes "bend_euler", because only an
// underscore followed by a capital ends the name.
std::string simplify_cell_name(std::string_view name) {
  if (const size_t cut = name.find("_parlet"); cut != std::string_view::npos) {
    name = name.substr(0, cut);
  }
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '_' && name[i + 1] >= 'A' && name[i + 1] <= 'Z')
      return std::string(name.substr(0, i));
  }
  return std::string(name);
}

}  // namespace tessik_core::gds
