#include "core/gds/metadata.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "schematic/text.h"

namespace tessik_core::gds {

namespace metadata {

namespace {

// The metadata patterns, compiled on first use (thread-safe static
// initialisation) and shared read-only by every caller afterwards.
struct Patterns {
  RE2 cross_section_header{R"(moldkit:cross_section:([^']+)'\)=\{)"};
  RE2 width{R"('width'=>#l(\d+))"};
  RE2 port_header{R"(moldkit:ports:(\d+)'\)=\{)"};
  RE2 name{R"('name'=>'([^']+)')"};
  RE2 trans{R"('trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\])"};
  RE2 port_type{R"('port_type'=>'([^']+)')"};
  RE2 port_cross_section{R"('cross_section'=>'([^']+)')"};
  RE2 pin_header{R"(moldkit:pins:(\d+)'\)=\{)"};
  RE2 pin_type{R"('pin_type'=>'([^']+)')"};
  RE2 pin_ports{R"('ports'=>\(([^)]+)\))"};
  RE2 port_ref{R"(#l(\d+))"};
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
  while (pos < text.size() && header.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t nul = text.find('\0', start);
    f(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start),
      view(m[1]));
    pos = std::max(start + m[0].size(), start + 1);
  }
}

std::optional<std::string> capture(std::string_view segment, const RE2& re) {
  re2::StringPiece g;
  if (!RE2::PartialMatch(piece(segment), re, &g)) return std::nullopt;
  return std::string(view(g));
}

}  // namespace

std::vector<RawPort> parse_ports_from_properties(std::string_view raw) {
  const Patterns& p = patterns();
  std::string storage;
  const std::string_view text = pl_netlist::to_valid_utf8(raw, storage);

  std::unordered_map<std::string, int64_t> widths;
  for_each_entry(text, p.cross_section_header,
                 [&](std::string_view segment, std::string_view name) {
                   re2::StringPiece digits;
                   if (!RE2::PartialMatch(piece(segment), p.width, &digits)) return;
                   if (auto w = parse_number<int64_t>(view(digits)))
                     widths.insert_or_assign(std::string(name), *w);
                 });

  std::vector<RawPort> ports;
  for_each_entry(text, p.port_header, [&](std::string_view segment, std::string_view) {
    auto name = capture(segment, p.name);
    if (!name) return;
    RawPort port;
    port.name = std::move(*name);
    re2::StringPiece rotation, x, y;
    if (RE2::PartialMatch(piece(segment), p.trans, &rotation, &x, &y)) {
      port.rotation = parse_number<int32_t>(view(rotation)).value_or(0);
      port.x = parse_number<int64_t>(view(x)).value_or(0);
      port.y = parse_number<int64_t>(view(y)).value_or(0);
    }
    port.port_type = capture(segment, p.port_type);
    port.cross_section = capture(segment, p.port_cross_section);
    if (port.cross_section) {
      auto it = widths.find(*port.cross_section);
      if (it != widths.end()) port.width = it->second;
    }
    ports.push_back(std::move(port));
  });
  return ports;
}

std::vector<RawPin> parse_pins_from_properties(std::string_view raw) {
  const Patterns& p = patterns();
  std::string storage;
  const std::string_view text = pl_netlist::to_valid_utf8(raw, storage);

  std::vector<RawPin> pins;
  for_each_entry(text, p.pin_header, [&](std::string_view segment, std::string_view) {
    auto name = capture(segment, p.name);
    if (!name) return;
    RawPin pin;
    pin.name = std::move(*name);
    pin.pin_type = capture(segment, p.pin_type);
    re2::StringPiece list;
    if (RE2::PartialMatch(piece(segment), p.pin_ports, &list)) {
      re2::StringPiece rest = list, digits;
      while (RE2::FindAndConsume(&rest, p.port_ref, &digits)) {
        if (auto index = parse_number<uint64_t>(view(digits))) pin.ports.push_back(*index);
      }
    }
    pins.push_back(std::move(pin));
  });
  return pins;
}

}  // namespace metadata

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
