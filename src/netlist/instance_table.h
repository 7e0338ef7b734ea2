// Instance name -> component name, in insertion order, found by name.
//
// The rows live in a deque, so rows never move once added and views of
// their names stay valid while the table grows. The index is one array of
// slots (open addressing, linear probing), each the row and a tag of the
// name's hash, so a probe reads the row only when the tags agree. Callers
// that go through many names in a known order hash them a few steps ahead
// and ask for their slots, rows and names before they are read
// (`for_each_hashed`): on a million instances little of that is in cache,
// and waiting for each miss in turn is what a table of that size costs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/prefetch.h"

namespace tessik_netlist {

class InstanceTable {
 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<std::string, std::string>;
  using values_container_type = std::deque<value_type>;
  // Rows are read through iterators; names never change once added.
  using const_iterator = values_container_type::const_iterator;
  using iterator = const_iterator;

  InstanceTable() = default;
  // A name given twice keeps its first component.
  InstanceTable(std::initializer_list<value_type> rows) {
    reserve(rows.size());
    for (const auto& row : rows) insert(row);
  }

  static uint64_t hash(std::string_view name) noexcept { return pl_netlist::StringHash{}(name); }

  size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  const_iterator begin() const noexcept { return rows_.cbegin(); }
  const_iterator end() const noexcept { return rows_.cend(); }
  const_iterator cbegin() const noexcept { return rows_.cbegin(); }
  const_iterator cend() const noexcept { return rows_.cend(); }
  const_iterator nth(size_t row) const { return rows_.cbegin() + static_cast<ptrdiff_t>(row); }
  const values_container_type& values_container() const noexcept { return rows_; }

  // Room for `rows` rows without growing the index.
  void reserve(size_t rows) {
    if (slot_count_for(rows) > slots_.size()) rebuild(slot_count_for(rows));
  }
  // The rows, moved out; the table is left empty.
  values_container_type take_rows() noexcept {
    values_container_type rows = std::move(rows_);
    clear();
    return rows;
  }
  void clear() noexcept {
    rows_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
  }

  static constexpr size_t npos = static_cast<size_t>(-1);
  // The row of `name`, or npos; `h`, where given, is hash(name).
  size_t row_of(std::string_view name) const { return row_of(name, hash(name)); }
  size_t row_of(std::string_view name, uint64_t h) const {
    if (slots_.empty()) return npos;
    const uint64_t s = slots_[probe(name, h)];
    return s == 0 ? npos : row_in(s);
  }
  const_iterator find(std::string_view name) const { return find(name, hash(name)); }
  const_iterator find(std::string_view name, uint64_t h) const {
    const size_t row = row_of(name, h);
    return row == npos ? end() : nth(row);
  }
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  bool contains(std::string_view name) const { return find(name) != end(); }
  const std::string& at(std::string_view name) const {
    const size_t row = row_of(name);
    if (row == npos) throw std::out_of_range("no instance named " + std::string(name));
    return rows_[row].second;
  }

  // Adds the row unless its name is present: (the row of the name, added).
  std::pair<const_iterator, bool> insert(value_type row) {
    const uint64_t h = hash(row.first);
    return put(std::move(row.first), std::move(row.second), h, false);
  }
  // Adds the row, or gives a present name the new component.
  template <typename K, typename M>
  std::pair<const_iterator, bool> insert_or_assign(K&& name, M&& component) {
    std::string key(std::forward<K>(name));
    const uint64_t h = hash(key);
    return put(std::move(key), std::string(std::forward<M>(component)), h, true);
  }
  // The same with `h` = hash(name).
  std::pair<const_iterator, bool> insert_or_assign_hashed(std::string&& name,
                                                          std::string&& component, uint64_t h) {
    return put(std::move(name), std::move(component), h, true);
  }

  // The component of `name`, added empty when the name is new.
  std::string& operator[](std::string_view name) {
    const auto [it, added] = put(std::string(name), std::string(), hash(name), false);
    return rows_[static_cast<size_t>(it - begin())].second;
  }

  // Asks the cache for the slot where a name of hash `h` begins its probe.
  void prefetch(uint64_t h) const noexcept {
    if (!slots_.empty()) tessik_core::prefetch(&slots_[h & mask_]);
  }

  // Calls visit(k, hash(name_of(k))) for k = 0 .. n - 1 in order. Ahead of
  // each call the name's slot is asked for, then the row that slot names,
  // then that row's name text, each a few steps before it is read. The
  // table may grow inside `visit`: what is asked for ahead is only advice.
  template <typename NameOf, typename Visit>
  void for_each_hashed(size_t n, NameOf&& name_of, Visit&& visit) const {
    constexpr size_t kSlotAhead = 24, kRowAhead = 12, kTextAhead = 4, kRing = 32;
    uint64_t hashes[kRing];
    auto ask_slot = [&](size_t k) {
      hashes[k % kRing] = hash(name_of(k));
      prefetch(hashes[k % kRing]);
    };
    // The row the name's first slot names, when its tag agrees.
    auto likely_row = [&](size_t k) -> const value_type* {
      if (slots_.empty()) return nullptr;
      const uint64_t h = hashes[k % kRing];
      const uint64_t s = slots_[h & mask_];
      return s != 0 && same_tag(s, h) ? &rows_[row_in(s)] : nullptr;
    };
    auto ask_row = [&](size_t k) {
      if (const value_type* row = likely_row(k)) tessik_core::prefetch(row);
    };
    auto ask_text = [&](size_t k) {
      if (const value_type* row = likely_row(k)) tessik_core::prefetch(row->first.data());
    };
    for (size_t k = 0; k < n && k < kSlotAhead; ++k) ask_slot(k);
    for (size_t k = 0; k < n && k < kRowAhead; ++k) ask_row(k);
    for (size_t k = 0; k < n && k < kTextAhead; ++k) ask_text(k);
    for (size_t k = 0; k < n; ++k) {
      if (k + kSlotAhead < n) ask_slot(k + kSlotAhead);
      if (k + kRowAhead < n) ask_row(k + kRowAhead);
      if (k + kTextAhead < n) ask_text(k + kTextAhead);
      visit(k, hashes[k % kRing]);
    }
  }

  // The row of each of `n` names, name_of(0) .. name_of(n - 1), or kNoRow.
  // Names listed in about the table's own order (as a layout made from a
  // schematic lists its instances, with routing pieces between) are found
  // among the few rows past the last one found that way; the rest by hash,
  // as for_each_hashed goes through them.
  static constexpr uint32_t kNoRow = UINT32_MAX;
  template <typename NameOf>
  std::vector<uint32_t> rows_of(size_t n, NameOf&& name_of) const {
    constexpr size_t kNearRows = 8;
    std::vector<uint32_t> rows(n, kNoRow);
    std::vector<uint32_t> rest;
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
      const std::string_view name = name_of(k);
      const size_t last = std::min(next + kNearRows, rows_.size());
      for (size_t r = next; r < last; ++r) {
        if (rows_[r].first == name) {
          rows[k] = static_cast<uint32_t>(r);
          next = r + 1;
          break;
        }
      }
      if (rows[k] == kNoRow) rest.push_back(static_cast<uint32_t>(k));
    }
    auto rest_name = [&](size_t j) -> std::string_view { return name_of(rest[j]); };
    for_each_hashed(rest.size(), rest_name, [&](size_t j, uint64_t h) {
      const size_t row = row_of(rest_name(j), h);
      if (row != npos) rows[rest[j]] = static_cast<uint32_t>(row);
    });
    return rows;
  }

  friend bool operator==(const InstanceTable& a, const InstanceTable& b) {
    return a.rows_ == b.rows_;
  }

 private:
  // A slot holds 0 (empty) or the hash's high half over row + 1.
  static constexpr uint64_t slot(uint64_t h, size_t row) {
    return (h & 0xffffffff00000000ull) | static_cast<uint64_t>(row + 1);
  }
  static constexpr size_t row_in(uint64_t s) { return static_cast<size_t>(s & 0xffffffffull) - 1; }
  static constexpr bool same_tag(uint64_t s, uint64_t h) { return (s >> 32) == (h >> 32); }
  // Slots for `rows` rows at a load of at most 3/4: a power of two.
  static size_t slot_count_for(size_t rows) {
    if (rows > (size_t{1} << 32) - 2) throw std::length_error("instance table too large");
    size_t count = 16;
    while (count / 4 * 3 < rows) count *= 2;
    return count;
  }

  std::pair<const_iterator, bool> put(std::string&& name, std::string&& component, uint64_t h,
                                      bool overwrite) {
    if (slot_count_for(rows_.size() + 1) > slots_.size()) {
      rebuild(slot_count_for(std::max<size_t>(rows_.size() + 1, 2 * rows_.size())));
    }
    const size_t i = probe(name, h);
    if (slots_[i] == 0) {
      const size_t row = rows_.size();
      rows_.emplace_back(std::move(name), std::move(component));
      slots_[i] = slot(h, row);
      return {nth(row), true};
    }
    const size_t row = row_in(slots_[i]);
    if (overwrite) rows_[row].second = std::move(component);
    return {nth(row), false};
  }

  // The slot holding `name` (hash `h`), else the empty slot that ends its
  // probe. The index is never full.
  size_t probe(std::string_view name, uint64_t h) const {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0 || (same_tag(s, h) && rows_[row_in(s)].first == name)) return i;
    }
  }

  void rebuild(size_t count) {
    std::vector<uint64_t> slots(count, 0);
    const size_t mask = count - 1;
    for (size_t row = 0; row < rows_.size(); ++row) {
      const uint64_t h = hash(rows_[row].first);
      size_t i = h & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slot(h, row);
    }
    slots_.swap(slots);
    mask_ = mask;
  }

  values_container_type rows_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

}  // namespace tessik_netlist
