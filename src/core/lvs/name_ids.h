// Dense ids for names, shared by the comparison and the refinement passes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tessik_core::lvs::name_ids {

constexpr uint32_t kNone = UINT32_MAX;

// Name -> dense id in first-seen order: open addressing with linear probing
// at a load of at most one half, each id's 32-bit hash kept beside it so that
// growing never rehashes a text and a probe compares text only on a hash
// match. Names are views; their texts must outlive the table. About a third
// of the time and memory of a node-based map on a million names.
class NameIds {
 public:
  void reserve(size_t n) {
    names_.reserve(n);
    hashes_.reserve(n);
    size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  uint32_t intern(std::string_view name) {
    if (2 * (names_.size() + 1) > slots_.size()) rehash(std::max<size_t>(16, 2 * slots_.size()));
    const uint32_t h = hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t id = slots_[i];
      if (id == kNone) {
        slots_[i] = static_cast<uint32_t>(names_.size());
        names_.push_back(name);
        hashes_.push_back(h);
        return slots_[i];
      }
      if (hashes_[id] == h && names_[id] == name) return id;
    }
  }

  uint32_t find(std::string_view name) const {
    if (slots_.empty()) return kNone;
    const uint32_t h = hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t id = slots_[i];
      if (id == kNone) return kNone;
      if (hashes_[id] == h && names_[id] == name) return id;
    }
  }

  size_t size() const { return names_.size(); }
  std::string_view name(uint32_t id) const { return names_[id]; }

 private:
  static uint32_t hash(std::string_view name) {
    const uint64_t h = std::hash<std::string_view>{}(name);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  void rehash(size_t slots) {
    slots_.assign(slots, kNone);
    const size_t mask = slots - 1;
    for (uint32_t id = 0; id < names_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }

  std::vector<uint32_t> slots_;
  std::vector<std::string_view> names_;
  std::vector<uint32_t> hashes_;
};

}  // namespace tessik_core::lvs::name_ids
