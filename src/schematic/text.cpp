/*
 * UTF-8 checking and Unicode white-space trimming over raw bytes. decode_at reads one sequence,
 * and both utf8_error_offset (a forward scan with an eight-byte ASCII fast path) and trim_unicode
 * (working from both ends) rely on it, so they share one rule for what is well formed.
 */
#include "schematic/text.h"

#include <cstdint>

namespace pl_netlist {

namespace {

// The code points with the Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed sequence at s[i]; returns its length, 0 if ill-formed.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  // Requires i < s.size(). C0, C1 and F5..FF never lead, and `min` rejects overlong forms (E0 80
  // 80 would give 0 < 0x800). Example: C3 A9 gives cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  unsigned char c = b(0);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

}  // namespace

size_t utf8_error_offset(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    // The word that stopped the fast path may begin with ASCII bytes before the one with its high
    // bit set.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decode_at(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) { return utf8_error_offset(s) == s.size(); }

std::string_view trim_unicode(std::string_view s) {
  // Leading: decode forward.
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t len = decode_at(s, begin, cp);
    if (len == 0 || !is_space(cp)) break;
    begin += len;
  }
  // Trailing: step back to the start of the last sequence (at most 4 bytes).
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    // Steps back over at most three continuation bytes, never past `begin`. The sequence found
    // must end exactly at `end`; otherwise a stray or ill-formed tail stops trimming and is kept.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp;
    size_t len = decode_at(s, start, cp);
    if (len == 0 || start + len != end || !is_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace pl_netlist
