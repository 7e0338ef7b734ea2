// Hashing shared by every layer: one way to fold hashes together, one
// transparent hash for text keys and one for pairs of text views.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace pl_netlist {

// Folds `v` into the running hash `h`. The odd constant (2^64 over the golden
// ratio) and the shifts spread each input over all bits, so pairs that differ
// in one part land far apart.
constexpr size_t hash_combine(size_t h, size_t v) noexcept {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Hash for text keys that also accepts std::string_view lookups (with
// std::equal_to<>).
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Hash for (instance, port)-like pairs of text views.
struct ViewPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    return hash_combine(std::hash<std::string_view>{}(k.first),
                        std::hash<std::string_view>{}(k.second));
  }
};

}  // namespace pl_netlist
