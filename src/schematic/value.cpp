/*
 * Implements the sorted, unique-key map behind Value and the widening of any number to double.
 * from_entries builds a map in bulk by sorting once and keeping the last of each run of equal
 * keys. find and insert_or_assign both binary-search with lower_bound under the same byte-order
 * key comparison, and insert_or_assign inserts at the found position, so the order holds without
 * re-sorting. Equality compares the entry vectors directly, which works because both sides keep
 * the same canonical order.
 */
#include "schematic/value.h"

#include <algorithm>

namespace pl_netlist {

ValueMap::ValueMap() = default;
ValueMap::ValueMap(std::initializer_list<Entry> entries)
    : ValueMap(from_entries(std::vector<Entry>(entries))) {}
ValueMap::ValueMap(const ValueMap&) = default;
ValueMap::ValueMap(ValueMap&&) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap&) = default;
ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
ValueMap::~ValueMap() = default;

ValueMap ValueMap::from_entries(std::vector<Entry> entries) {
  // The sort must be stable so equal keys keep their input order and the last of a run is the one
  // given last: {b:1, a:2, b:3} sorts to {a:2, b:1, b:3} and keeps {a:2, b:3}.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Of a run of equal keys keep the last (a repeated key replaces the value).
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    // Compaction is in place: out never passes i, so each kept entry moves into a slot already
    // read, and the self-move is skipped.
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
  ValueMap m;
  m.entries_ = std::move(entries);
  return m;
}

const Value* ValueMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.first < k; });
  // lower_bound gives the first key not below key; only an exact match counts, otherwise nullptr,
  // including on an empty map.
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Value* ValueMap::find(std::string_view key) {
  // Reuses the const search; the returned pointer refers into entries_ of this non-const map.
  return const_cast<Value*>(static_cast<const ValueMap*>(this)->find(key));
}

void ValueMap::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const std::string& k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    // Inserting at the lower_bound position keeps entries_ sorted but shifts every later entry,
    // hence linear cost.
    entries_.insert(it, Entry(std::move(key), std::move(value)));
  }
}

bool operator==(const ValueMap& a, const ValueMap& b) { return a.entries_ == b.entries_; }

bool Value::to_double(double& out) const {
  switch (kind()) {
    case Kind::Int:
      out = static_cast<double>(as_int());
      return true;
    case Kind::UInt:
      out = static_cast<double>(as_uint());
      return true;
    case Kind::Float:
      out = as_float();
      return true;
    // Null, Bool, String, List and Map return false and leave out unchanged.
    default:
      return false;
  }
}

}  // namespace pl_netlist
