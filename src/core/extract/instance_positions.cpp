/*
 * Keeps instance origins as rows: each name sits in one shared string at its own offset and
 * length, origins sit in a parallel vector, and a slot table of hashed rows is built by
 * `row_slots` under a once flag on the first lookup. Once the table exists, `append` and
 * `operator[]` add each new row to it, doubling it first when rows would pass half its slots.
 * `merge_duplicates` and `rename` build a fresh table and move it over this one.
 */
#include "core/extract/instance_positions.h"

#include <bit>
#include <stdexcept>

#include "core/extract/row_slots.h"

namespace tessik_core::netlist::types {

namespace {

size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

InstancePositions::InstancePositions(
    std::initializer_list<std::pair<std::string, Origin>> entries) {
  for (const auto& [name, at] : entries) insert_or_assign(name, at);
}

InstancePositions::InstancePositions(const InstancePositions& other)
    : arena_(other.arena_),
      offset_(other.offset_),
      length_(other.length_),
      origins_(other.origins_) {}

InstancePositions& InstancePositions::operator=(const InstancePositions& other) {
  // Building a copy and move-assigning it gives this object a fresh, unbuilt index, since the copy
  // constructor copies only the rows.
  if (this != &other) *this = InstancePositions(other);
  return *this;
}

void InstancePositions::reserve(size_t rows, size_t name_bytes) {
  arena_.reserve(name_bytes);
  offset_.reserve(rows);
  length_.reserve(rows);
  origins_.reserve(rows);
}

void InstancePositions::append(std::string_view name, Origin at) {
  offset_.push_back(arena_.size());
  length_.push_back(static_cast<uint32_t>(name.size()));
  arena_.append(name);
  origins_.push_back(at);
  // Rows added after the index exists join it.
  if (index_ && !index_->slots.empty()) index_last(hash_of(name));
}

const std::vector<uint64_t>& InstancePositions::slots() const {
  static const std::vector<uint64_t> kNone;
  if (!index_) return kNone;  // moved from
  std::call_once(index_->once, [this] {
    auto& slots = index_->slots;
    // The table is a power of two, at least 16 and at least twice the rows: 20 rows give
    // bit_ceil(40) = 64 slots, so it starts at most half full.
    slots.assign(std::bit_ceil(std::max<size_t>(16, origins_.size() * 2)), 0);
    for (size_t r = 0; r < origins_.size(); ++r) {
      const size_t hash = hash_of(name(r));
      row_slots::insert(slots, hash, r);
    }
  });
  return index_->slots;
}

std::vector<uint64_t>& InstancePositions::mutable_slots() {
  // A moved-from table has no index; it gets an empty one here before anything is written.
  if (!index_) index_ = std::make_unique<Index>();
  slots();
  return index_->slots;
}

size_t InstancePositions::find_row(std::string_view key, size_t hash) const {
  return row_slots::find(slots(), hash, [&](size_t row) { return name(row) == key; });
}

void InstancePositions::index_row(size_t row, size_t hash) {
  row_slots::insert(mutable_slots(), hash, row);
}

void InstancePositions::index_last(size_t hash) {
  std::vector<uint64_t>& table = mutable_slots();
  // With 64 slots, adding the 33rd row gives 66 > 64, so the table becomes 128 slots and the 32
  // earlier rows are hashed again before the new one goes in.
  if (origins_.size() * 2 > table.size()) {
    table.assign(table.size() * 2, 0);
    for (size_t r = 0; r + 1 < origins_.size(); ++r) index_row(r, hash_of(name(r)));
  }
  index_row(origins_.size() - 1, hash);
}

InstancePositions::Origin& InstancePositions::operator[](std::string_view key) {
  const size_t hash = hash_of(key);
  const size_t found = find_row(key, hash);
  // A missing key is appended after the lookup, so the table was already built by `find_row` and
  // `index_last` only inserts or grows it.
  if (found != SIZE_MAX) return origins_[found];
  offset_.push_back(arena_.size());
  length_.push_back(static_cast<uint32_t>(key.size()));
  arena_.append(key);
  origins_.emplace_back(0.0, 0.0);
  index_last(hash);
  return origins_.back();
}

void InstancePositions::merge_duplicates() {
  InstancePositions merged;
  merged.reserve(origins_.size(), arena_.size());
  // `operator[]` keeps the first row of each name and overwrites its origin with each later
  // duplicate's.
  for (size_t r = 0; r < origins_.size(); ++r) merged[name(r)] = origins_[r];
  *this = std::move(merged);
}

InstancePositions::const_iterator InstancePositions::find(std::string_view key) const {
  const size_t row = find_row(key, hash_of(key));
  return row == SIZE_MAX ? end() : const_iterator(this, row);
}

const InstancePositions::Origin& InstancePositions::at(std::string_view key) const {
  const size_t row = find_row(key, hash_of(key));
  if (row == SIZE_MAX) throw std::out_of_range("InstancePositions::at: no such instance");
  return origins_[row];
}

void InstancePositions::rename(const std::function<const std::string*(std::string_view)>& renamed) {
  std::vector<const std::string*> to(origins_.size());
  bool any = false;
  for (size_t r = 0; r < origins_.size(); ++r) {
    to[r] = renamed(name(r));
    any = any || to[r];
  }
  if (!any) return;
  // Rows that kept their name are unique among themselves; renamed rows go
  // in after them and replace any equal name.
  InstancePositions out;
  out.reserve(origins_.size(), arena_.size());
  for (size_t r = 0; r < origins_.size(); ++r) {
    // These names are already unique, so they are appended without hashing; the first `operator[]`
    // below builds the index over them.
    if (!to[r]) out.append(name(r), origins_[r]);
  }
  for (size_t r = 0; r < origins_.size(); ++r) {
    if (to[r]) out[*to[r]] = origins_[r];
  }
  *this = std::move(out);
}

bool operator==(const InstancePositions& a, const InstancePositions& b) {
  if (a.size() != b.size()) return false;
  for (size_t r = 0; r < a.size(); ++r) {
    auto it = b.find(a.name(r));
    // Equal sizes and unique keys make this one-way lookup enough to prove both tables hold the
    // same entries.
    if (it == b.end() || it->second != a.origins_[r]) return false;
  }
  return true;
}

}  // namespace tessik_core::netlist::types
