// Keys to dense ids (0, 1, ... in first-seen order) in one open-addressing
// table with linear probing at a load of at most one half.
//
// A slot is one 64-bit word: the upper half of the key's (finalised) hash
// beside its id + 1 (0 marks an empty slot). A probe therefore reads the key
// itself only on a likely match, and growing re-places ids from the stored
// hashes without hashing any key again. Node-based hash maps cost a cache
// miss per probe, which dominated at a million keys. Ids are 32-bit: at most
// 2^32 - 2 keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pl_netlist {

template <class Key, class Hash = std::hash<Key>>
class Interner {
 public:
  // The id `find` answers for a key that is not in the table.
  static constexpr uint32_t kNone = UINT32_MAX;

  // An empty table sized for `expected` keys without growing.
  explicit Interner(size_t expected = 0) { reserve(expected); }

  // Room for `expected` keys in all without growing (never shrinks).
  void reserve(size_t expected) {
    keys_.reserve(expected);
    hashes_.reserve(expected);
    size_t capacity = 16;
    while (capacity < 2 * expected) capacity <<= 1;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The id of `key`, appending it (with the next id) when it is new.
  uint32_t intern(const Key& key) {
    if (2 * (keys_.size() + 1) > slots_.size()) rehash(2 * slots_.size());
    const uint64_t h = finalize(Hash{}(key));
    const uint64_t tag = tag_of(h);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) {
        keys_.push_back(key);
        hashes_.push_back(h);
        slots_[i] = tag | keys_.size();
        return static_cast<uint32_t>(keys_.size() - 1);
      }
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if ((slot & kTagMask) == tag && keys_[id] == key) return id;
    }
  }

  // The id of `key`, kNone when it was never interned.
  uint32_t find(const Key& key) const {
    const uint64_t h = finalize(Hash{}(key));
    const uint64_t tag = tag_of(h);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return kNone;
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if ((slot & kTagMask) == tag && keys_[id] == key) return id;
    }
  }

  // The key with id `id` (< size()); the reference lasts until the next intern.
  const Key& key(uint32_t id) const { return keys_[id]; }

  // The number of distinct keys interned so far (also the next id).
  size_t size() const { return keys_.size(); }

 private:
  static constexpr uint64_t kTagMask = ~uint64_t{0xFFFFFFFF};

  // splitmix64's finaliser: linear probing needs every bit of the hash to
  // depend on every bit of the key. Without it, combined hashes of nearby
  // keys (consecutive ids with one port name) are nearly consecutive and the
  // table clusters into long runs.
  static uint64_t finalize(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
  }
  static uint64_t tag_of(uint64_t h) { return h & kTagMask; }

  // Re-places every id into `capacity` (a power of two) slots, in id order.
  void rehash(size_t capacity) {
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t id = 0; id < keys_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = tag_of(hashes_[id]) | (id + 1);
    }
  }

  std::vector<uint64_t> slots_;
  std::vector<Key> keys_;
  std::vector<uint64_t> hashes_;  // per id: its finalised hash
};

}  // namespace pl_netlist
