#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace pl_netlist {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One step of decoding at s[i] (i < s.size()).
struct Step {
  size_t length;  // bytes consumed: the sequence, or its maximal ill-formed subpart
  bool valid;
  char32_t code_point;  // when valid
};

// Decodes the sequence at s[i]. The lead byte fixes the allowed range of the
// second byte (this excludes overlong forms, surrogates and values above
// U+10FFFF at the earliest byte); later bytes must be continuation bytes. An
// ill-formed sequence consumes the bytes that could still have been
// completed, at least one, so each maximal subpart is reported once.
Step decode(std::string_view s, size_t i) {
  const auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const unsigned b0 = at(i);
  if (b0 < 0x80) return {1, true, b0};
  size_t need;
  char32_t cp;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (size_t k = 1; k <= need; ++k) {
    const bool in_range = i + k < s.size() && at(i + k) >= (k == 1 ? lo : 0x80u) &&
                          at(i + k) <= (k == 1 ? hi : 0xBFu);
    if (!in_range) return {k, false, 0};
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  return {need + 1, true, cp};
}

// Offset of the first byte at or after `i` that starts a non-ASCII sequence,
// skipping ASCII eight bytes at a time.
size_t skip_ascii(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t utf8_error_offset(std::string_view s) {
  size_t i = skip_ascii(s, 0);
  while (i < s.size()) {
    const Step step = decode(s, i);
    if (!step.valid) return i;
    i = skip_ascii(s, i + step.length);
  }
  return s.size();
}

bool is_valid_utf8(std::string_view s) { return utf8_error_offset(s) == s.size(); }

std::string_view to_valid_utf8(std::string_view s, std::string& storage) {
  size_t i = utf8_error_offset(s);
  if (i == s.size()) return s;
  storage.assign(s.substr(0, i));
  while (i < s.size()) {
    const Step step = decode(s, i);
    if (step.valid) {
      storage.append(s.substr(i, step.length));
    } else {
      storage.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
  return storage;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading: decode forward.
  size_t begin = 0;
  while (begin < s.size()) {
    const Step step = decode(s, begin);
    if (!step.valid || !is_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing: step back to the start of the last sequence (at most 4 bytes).
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    const Step step = decode(s, start);
    if (!step.valid || start + step.length != end || !is_space(step.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace pl_netlist
