// UTF-8 helpers shared by the readers, writers, schematic loading and the GDS
// loader: the tree's one UTF-8 decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pl_netlist {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Byte offset of the first ill-formed sequence, or s.size() when there is none.
size_t utf8_error_offset(std::string_view s);

// `s` as well-formed UTF-8: each maximal ill-formed subpart (the longest
// prefix of a sequence that could still have been completed, or one byte)
// becomes one U+FFFD. Returns `s` itself when it is already well-formed, else
// a view of `storage`, which holds the repaired copy. Linear in the size.
std::string_view to_valid_utf8(std::string_view s, std::string& storage);

// `s` without leading and trailing Unicode white space (the White_Space
// property: ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Ill-formed bytes are never trimmed.
std::string_view trim_unicode(std::string_view s);

}  // namespace pl_netlist
