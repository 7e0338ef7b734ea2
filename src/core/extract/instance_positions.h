// Leaf instance origins by name, kept flat for LVS: names back to back in
// one buffer, origins in a parallel array, an open-addressing index built on
// the first lookup. The extraction appends one row per leaf without hashing
// anything; a run that never asks for a position by name never builds the
// index.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik_core::netlist::types {

// A map from instance name to origin (micrometres) with the lookups of a
// standard map. Keys are unique; setting an existing key replaces its value
// and keeps its place.
class InstancePositions {
 public:
  using Origin = std::pair<double, double>;
  using value_type = std::pair<std::string_view, Origin>;

  class const_iterator {
   public:
    using value_type = InstancePositions::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    // The entry lives in the iterator (its name views the table).
    const value_type& operator*() const { return value_; }
    const value_type* operator->() const { return &value_; }
    const_iterator& operator++() {
      ++row_;
      load();
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.row_ == b.row_;
    }

   private:
    friend class InstancePositions;
    const_iterator(const InstancePositions* table, size_t row) : table_(table), row_(row) {
      load();
    }
    void load() {
      if (row_ < table_->origins_.size()) value_ = {table_->name(row_), table_->origins_[row_]};
    }
    const InstancePositions* table_ = nullptr;
    size_t row_ = 0;
    value_type value_;
  };
  using iterator = const_iterator;

  InstancePositions() = default;
  // The entries in order; a later equal key replaces an earlier one.
  InstancePositions(std::initializer_list<std::pair<std::string, Origin>> entries);
  InstancePositions(const InstancePositions& other);
  InstancePositions& operator=(const InstancePositions& other);
  InstancePositions(InstancePositions&&) noexcept = default;
  InstancePositions& operator=(InstancePositions&&) noexcept = default;

  void reserve(size_t rows, size_t name_bytes);
  // Adds a row whose name the caller knows to be new (or, when it may not
  // be, follows with merge_duplicates before any other use).
  void append(std::string_view name, Origin at);
  // Leaves one row per name: the first one's place, the last one's value.
  void merge_duplicates();
  // The origin of `name`, added at the origin (0, 0) when missing.
  Origin& operator[](std::string_view name);
  void insert_or_assign(std::string_view name, Origin at) { (*this)[name] = at; }

  size_t size() const { return origins_.size(); }
  bool empty() const { return origins_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, origins_.size()}; }
  const_iterator find(std::string_view name) const;
  size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
  // Throws std::out_of_range when `name` has no row.
  const Origin& at(std::string_view name) const;

  // Renames the rows whose name `renamed` maps (to a non-null name). A
  // renamed row whose new name equals a name that was not renamed replaces
  // that row.
  void rename(const std::function<const std::string*(std::string_view)>& renamed);

  // Same names with the same origins, in any order.
  friend bool operator==(const InstancePositions& a, const InstancePositions& b);

 private:
  struct Index {
    std::once_flag once;
    std::vector<uint64_t> slots;  // (hash high half << 32 | row + 1), 0 empty
  };

  std::string_view name(size_t row) const { return {arena_.data() + offset_[row], length_[row]}; }
  size_t find_row(std::string_view name, size_t hash) const;
  const std::vector<uint64_t>& slots() const;
  std::vector<uint64_t>& mutable_slots();
  void index_row(size_t row, size_t hash);
  // Indexes the last row, growing the index first when it would pass half.
  void index_last(size_t hash);

  std::string arena_;
  std::vector<uint64_t> offset_;
  std::vector<uint32_t> length_;
  std::vector<Origin> origins_;
  std::unique_ptr<Index> index_ = std::make_unique<Index>();
};

}  // namespace tessik_core::netlist::types
