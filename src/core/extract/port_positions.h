// The placed-port positions an extraction keeps for LVS: one flat row per
// (instance, port) in placement order, names interned, found through an
// open-addressing index. A chip places millions of ports; a row costs 40
// bytes and an index slot 16, against some 200 bytes and one allocation
// per entry for a node-based map of two-string keys to full Port records.
// The extraction appends rows whose keys it knows to be new; the index is
// built on the first lookup, so a run that looks nothing up never pays for
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "schematic/netlist.h"

namespace tessik_core::netlist::types {

// One port of one placed instance, in the coordinates of the extracted cell.
struct Port {
  std::optional<double> width;  // micrometres
  std::string name;
  std::optional<std::string> port_type;
  double x = 0.0;  // micrometres
  double y = 0.0;
  double rotation = 0.0;  // degrees
};

// A map from InstancePort to Port with the lookups of a standard map:
// find/count/at/size/iteration. Values are built on access (the rows hold
// ids and numbers, not strings): an iterator holds a copy of its entry, so
// a reference taken through it lasts while the iterator does. Keys are
// unique; setting an existing key replaces its value.
class PortPositions {
 public:
  using key_type = pl_netlist::InstancePort;
  using mapped_type = Port;
  using value_type = std::pair<pl_netlist::InstancePort, Port>;

  class const_iterator {
   public:
    using value_type = PortPositions::value_type;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    // The entry lives in the iterator: references to it last as long as
    // the iterator stays where it is.
    const value_type& operator*() const { return value_; }
    const value_type* operator->() const { return &value_; }
    const_iterator& operator++() {
      ++row_;
      load();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.row_ == b.row_;
    }

   private:
    friend class PortPositions;
    const_iterator(const PortPositions* table, size_t row) : table_(table), row_(row) { load(); }
    void load() {
      if (row_ < table_->rows_.size()) value_ = table_->entry(row_);
    }
    const PortPositions* table_ = nullptr;
    size_t row_ = 0;
    value_type value_;
  };
  using iterator = const_iterator;

  PortPositions() = default;
  // The entries in order; a later equal key replaces an earlier one.
  PortPositions(std::initializer_list<value_type> entries);
  PortPositions(const PortPositions& other);
  PortPositions& operator=(const PortPositions& other);
  PortPositions(PortPositions&&) noexcept = default;
  PortPositions& operator=(PortPositions&&) noexcept = default;

  // Room for `ports` rows of `instances` instances whose names take
  // `name_bytes` in all, without regrowth.
  void reserve(size_t ports, size_t instances, size_t name_bytes = 0);

  // A new instance id for `name`; its ports are then set by id. Two ids may
  // carry one name: keys compare by text.
  uint32_t add_instance(std::string_view name);

  // Sets port `name` of instance `instance` (an id from add_instance).
  void set(uint32_t instance, std::string_view name, const std::optional<std::string>& port_type,
           std::optional<double> width, double x, double y, double rotation);
  // Ids of a port name, of a port type and of a width (none for nullopt),
  // for append.
  uint32_t name_id(std::string_view name) { return names_.intern(name); }
  uint32_t type_id(const std::optional<std::string>& port_type) {
    return port_type ? types_.intern(*port_type) + 1 : kNoType;
  }
  uint32_t width_id(std::optional<double> width);
  // Adds a row whose key the caller knows to be absent (or, when it may not
  // be, follows with merge_duplicates before any other use).
  void append(uint32_t instance, uint32_t name_id, uint32_t type_id, uint32_t width_id, double x,
              double y, double rotation);
  // Leaves one row per key: the first one's place, the last one's value.
  void merge_duplicates();
  void insert_or_assign(const pl_netlist::InstancePort& key, const Port& port);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_.size()}; }
  const_iterator find(const pl_netlist::InstancePort& key) const;
  size_t count(const pl_netlist::InstancePort& key) const { return find(key) != end() ? 1 : 0; }
  // The port at `key`; throws std::out_of_range when there is none.
  Port at(const pl_netlist::InstancePort& key) const;
  // The ports at a few keys (none where there is no such key). Without the
  // index built, one pass over the rows that reads two ids per row finds
  // them, instead of hashing every row into a new index: the way for a
  // handful of keys that should not cost an index over millions of rows.
  std::vector<std::optional<Port>> find_few(
      const std::vector<pl_netlist::InstancePort>& keys) const;

  // Renames instances: every key whose instance `renamed` maps (to a
  // non-null name) takes the new name. A renamed key equal to a key that
  // was not renamed replaces it.
  void rename_instances(const std::function<const std::string*(std::string_view)>& renamed);

 private:
  static constexpr uint32_t kNoType = 0;
  static constexpr uint32_t kNoWidth = 0;

  // Open addressing, linear probing: (hash high half << 32 | row + 1), 0
  // empty. Built once under `once` by the first lookup; mutators rebuild it
  // directly (no lookup runs beside a mutation).
  struct Index {
    std::once_flag once;
    std::vector<uint64_t> slots;
  };

  // 40 bytes: a chip places millions.
  struct Row {
    uint32_t instance;
    uint32_t name;   // into names_
    uint32_t type;   // into types_, offset by one; kNoType for none
    uint32_t width;  // into widths_, offset by one; kNoWidth for none
    double x;
    double y;
    double rotation;
  };

  // Interned texts with their hashes, ids in first-seen order.
  struct Names {
    std::vector<std::string> text;
    std::vector<size_t> hash;
    std::unordered_map<std::string, uint32_t, pl_netlist::StringHash, std::equal_to<>> ids;
    uint32_t intern(std::string_view s);
    std::optional<uint32_t> find(std::string_view s) const;
  };

  std::string_view instance_name(uint32_t id) const {
    return {arena_.data() + instance_offset_[id], instance_length_[id]};
  }
  size_t instance_hash(uint32_t id) const {
    return std::hash<std::string_view>{}(instance_name(id));
  }
  size_t row_hash(const Row& r) const {
    return pl_netlist::hash_combine(instance_hash(r.instance), names_.hash[r.name]);
  }
  // The row holding (instance text, name id), or SIZE_MAX.
  size_t find_row(std::string_view instance, uint32_t name, size_t hash) const;
  // Puts row `row` into the index (its key must be absent).
  void index_row(size_t row, size_t hash);
  // The index over every row, built when missing.
  const std::vector<uint64_t>& slots() const;
  std::vector<uint64_t>& mutable_slots() {
    if (!index_) index_ = std::make_unique<Index>();
    slots();
    return index_->slots;
  }
  void grow_if_needed();
  value_type entry(size_t row) const;
  // Puts `r` (whose key hashes to `hash`) in place of the row of its key, or
  // after the others when the key is new.
  void put(const Row& r, size_t hash);
  // The rows, leaving none behind and an empty index with room for them all.
  std::vector<Row> take_rows();

  std::string arena_;  // instance names back to back
  std::vector<uint64_t> instance_offset_;
  std::vector<uint32_t> instance_length_;
  Names names_;
  Names types_;
  // Distinct widths (a chip has a handful), by bit pattern.
  std::vector<double> widths_;
  std::unordered_map<uint64_t, uint32_t> width_ids_;
  std::vector<Row> rows_;
  std::unique_ptr<Index> index_ = std::make_unique<Index>();
};

}  // namespace tessik_core::netlist::types
