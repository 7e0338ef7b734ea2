/*
 * Keeps one flat Row per (instance, port) key, with port names and types interned and widths
 * deduplicated by bit pattern, plus an open-addressing index from key hash to row. The index is
 * built by call_once on the first lookup (find, count, at, or the find_row inside put). After
 * that, each mutator keeps it covering every row. merge_duplicates and rename_instances take all
 * rows out and put them back one by one through put, which replaces the row of an equal key in
 * place. find_few answers without building the index when none exists yet, by one scan over the
 * rows.
 */
#include "core/extract/port_positions.h"

#include <bit>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/extract/row_slots.h"

namespace tessik_core::netlist::types {

// Ids follow first-seen order; the stored hash lets row hashing reuse it instead of rehashing the
// port name for every row.
uint32_t PortPositions::Names::intern(std::string_view s) {
  auto it = ids.find(s);
  if (it != ids.end()) return it->second;
  const auto id = static_cast<uint32_t>(text.size());
  text.emplace_back(s);
  hash.push_back(std::hash<std::string_view>{}(s));
  ids.emplace(text.back(), id);
  return id;
}

std::optional<uint32_t> PortPositions::Names::find(std::string_view s) const {
  auto it = ids.find(s);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// Each entry gets its own instance id, even for a repeated instance name, but set finds keys by
// text, so a later equal key overwrites the earlier row's value.
PortPositions::PortPositions(std::initializer_list<value_type> entries) {
  reserve(entries.size(), entries.size());
  for (const auto& [key, port] : entries) insert_or_assign(key, port);
}

// Every member except index_ is copied; the copy keeps the default fresh Index (a std::once_flag
// cannot be copied) and builds its own on its first lookup.
PortPositions::PortPositions(const PortPositions& other)
    : arena_(other.arena_),
      instance_offset_(other.instance_offset_),
      instance_length_(other.instance_length_),
      names_(other.names_),
      types_(other.types_),
      widths_(other.widths_),
      width_ids_(other.width_ids_),
      rows_(other.rows_) {}

PortPositions& PortPositions::operator=(const PortPositions& other) {
  if (this != &other) *this = PortPositions(other);
  return *this;
}

void PortPositions::reserve(size_t ports, size_t instances, size_t name_bytes) {
  arena_.reserve(name_bytes);
  rows_.reserve(ports);
  instance_offset_.reserve(instances);
  instance_length_.reserve(instances);
}

uint32_t PortPositions::add_instance(std::string_view name) {
  const auto id = static_cast<uint32_t>(instance_offset_.size());
  instance_offset_.push_back(arena_.size());
  instance_length_.push_back(static_cast<uint32_t>(name.size()));
  arena_.append(name);
  return id;
}

// Ids start at 1 because 0 is kNoWidth: the first width seen, say 0.5, gets id 1 and is stored at
// widths_[0]. Keying by bit pattern gives 0.0 and -0.0 separate ids.
uint32_t PortPositions::width_id(std::optional<double> width) {
  if (!width) return kNoWidth;
  const auto [it, fresh] = width_ids_.try_emplace(std::bit_cast<uint64_t>(*width),
                                                  static_cast<uint32_t>(widths_.size() + 1));
  if (fresh) widths_.push_back(*width);
  return it->second;
}

void PortPositions::append(uint32_t instance, uint32_t name_id, uint32_t type_id, uint32_t width_id,
                           double x, double y, double rotation) {
  rows_.push_back(Row{instance, name_id, type_id, width_id, x, y, rotation});
  // Rows added after the index exists join it (so that it always covers
  // every row).
  if (index_ && !index_->slots.empty()) {
    grow_if_needed();
    index_row(rows_.size() - 1, row_hash(rows_.back()));
  }
}

void PortPositions::set(uint32_t instance, std::string_view name,
                        const std::optional<std::string>& port_type, std::optional<double> width,
                        double x, double y, double rotation) {
  const uint32_t id = names_.intern(name);
  // Combined the same way as row_hash, so the hash matches the one the index stores for this key.
  const size_t hash = pl_netlist::hash_combine(instance_hash(instance), names_.hash[id]);
  put(Row{instance, id, type_id(port_type), width_id(width), x, y, rotation}, hash);
}

void PortPositions::put(const Row& r, size_t hash) {
  // find_row goes through slots(), so this builds the index over the current rows if it is
  // missing, before the new row is added below.
  const size_t found = find_row(instance_name(r.instance), r.name, hash);
  if (found != SIZE_MAX) {
    rows_[found] = r;
    return;
  }
  rows_.push_back(r);
  grow_if_needed();
  index_row(rows_.size() - 1, hash);
}

std::vector<PortPositions::Row> PortPositions::take_rows() {
  std::vector<Row> rows = std::move(rows_);
  rows_.clear();
  rows_.reserve(rows.size());
  // An index sized for every row, so that putting them back never regrows it.
  index_ = std::make_unique<Index>();
  // A power of two at least twice the row count: 100 rows give 256 slots, so putting all 100 back
  // never trips grow_if_needed.
  mutable_slots().assign(std::bit_ceil(std::max<size_t>(16, rows.size() * 2)), 0);
  return rows;
}

void PortPositions::insert_or_assign(const pl_netlist::InstancePort& key, const Port& port) {
  set(add_instance(key.instance), key.port, port.port_type, port.width, port.x, port.y,
      port.rotation);
}

const std::vector<uint64_t>& PortPositions::slots() const {
  static const std::vector<uint64_t> kNone;
  if (!index_) return kNone;  // moved from
  // Runs once even if several const lookups arrive together; 10 rows give bit_ceil(max(16, 20)) =
  // 32 slots.
  std::call_once(index_->once, [this] {
    auto& slots = index_->slots;
    slots.assign(std::bit_ceil(std::max<size_t>(16, rows_.size() * 2)), 0);
    // A row's instance is most often the previous row's: hash it once.
    uint32_t last = UINT32_MAX;
    size_t last_hash = 0;
    for (size_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
      if (row.instance != last) {
        last = row.instance;
        last_hash = instance_hash(last);
      }
      row_slots::insert(slots, pl_netlist::hash_combine(last_hash, names_.hash[row.name]), r);
    }
  });
  return index_->slots;
}

size_t PortPositions::find_row(std::string_view instance, uint32_t name, size_t hash) const {
  // Compares instance text, not id, because two instance ids may carry one name.
  return row_slots::find(slots(), hash, [&](size_t row) {
    const Row& r = rows_[row];
    return r.name == name && instance_name(r.instance) == instance;
  });
}

void PortPositions::index_row(size_t row, size_t hash) {
  row_slots::insert(mutable_slots(), hash, row);
}

// Called with the new row already in rows_ but not yet indexed.
void PortPositions::grow_if_needed() {
  std::vector<uint64_t>& table = mutable_slots();
  // Keeps the table at most half full: with 16 slots the 9th row doubles it to 32 and rows 0..7
  // are reindexed, the caller then indexing row 8.
  if (rows_.size() * 2 <= table.size()) return;
  table.assign(std::max<size_t>(16, table.size() * 2), 0);
  for (size_t r = 0; r + 1 < rows_.size(); ++r) index_row(r, row_hash(rows_[r]));
}

void PortPositions::merge_duplicates() {
  // Rows go back in their old order, so the first row of a key keeps its place and each later one
  // overwrites its value.
  for (const Row& r : take_rows()) put(r, row_hash(r));
}

PortPositions::const_iterator PortPositions::find(const pl_netlist::InstancePort& key) const {
  // A port name never interned cannot be in any row, so this returns end() without building the
  // index.
  const auto name = names_.find(key.port);
  if (!name) return end();
  const size_t hash =
      pl_netlist::hash_combine(std::hash<std::string_view>{}(key.instance), names_.hash[*name]);
  const size_t row = find_row(key.instance, *name, hash);
  return row == SIZE_MAX ? end() : const_iterator(this, row);
}

std::vector<std::optional<Port>> PortPositions::find_few(
    const std::vector<pl_netlist::InstancePort>& keys) const {
  std::vector<std::optional<Port>> out(keys.size());
  // Lookups never run beside the one that builds the index, so an index
  // seen built here is complete.
  if (index_ && !index_->slots.empty()) {
    for (size_t k = 0; k < keys.size(); ++k) {
      if (auto it = find(keys[k]); it != end()) out[k] = it->second;
    }
    return out;
  }
  // Marks: the wanted port names by id, the instance ids whose name is
  // wanted (two ids may carry one name).
  std::vector<char> name_wanted(names_.text.size(), 0);
  std::unordered_set<std::string_view> instances;
  for (const auto& key : keys) {
    if (auto id = names_.find(key.port)) {
      name_wanted[*id] = 1;
      instances.insert(key.instance);
    }
  }
  // When no wanted port name is interned, every answer stays empty and the rows are not scanned.
  if (instances.empty()) return out;
  std::vector<char> instance_wanted(instance_offset_.size(), 0);
  for (uint32_t id = 0; id < instance_offset_.size(); ++id) {
    instance_wanted[id] = instances.count(instance_name(id)) ? 1 : 0;
  }
  std::unordered_map<pl_netlist::InstancePort, std::vector<size_t>> slots_of;
  // A key asked for twice fills each of its positions in `out`.
  for (size_t k = 0; k < keys.size(); ++k) slots_of[keys[k]].push_back(k);
  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if (!name_wanted[row.name] || !instance_wanted[row.instance]) continue;
    auto it = slots_of.find({std::string(instance_name(row.instance)), names_.text[row.name]});
    if (it == slots_of.end()) continue;
    const Port port = entry(r).second;
    for (size_t k : it->second) out[k] = port;
  }
  return out;
}

Port PortPositions::at(const pl_netlist::InstancePort& key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("PortPositions::at: no such port");
  return it->second;
}

PortPositions::value_type PortPositions::entry(size_t row) const {
  const Row& r = rows_[row];
  value_type out;
  out.first.instance = std::string(instance_name(r.instance));
  out.first.port = names_.text[r.name];
  Port& p = out.second;
  // Type and width ids are offset by one; id 0 leaves the optional empty.
  if (r.width != kNoWidth) p.width = widths_[r.width - 1];
  p.name = names_.text[r.name];
  if (r.type != kNoType) p.port_type = types_.text[r.type - 1];
  p.x = r.x;
  p.y = r.y;
  p.rotation = r.rotation;
  return out;
}

void PortPositions::rename_instances(
    const std::function<const std::string*(std::string_view)>& renamed) {
  std::vector<bool> moved(instance_offset_.size(), false);
  bool any = false;
  // A renamed instance's new text is appended to arena_ and its offset and length are repointed;
  // every id carrying the old name is renamed, since `renamed` sees only text.
  for (uint32_t id = 0; id < instance_offset_.size(); ++id) {
    const std::string* to = renamed(instance_name(id));
    if (!to) continue;
    moved[id] = true;
    any = true;
    instance_offset_[id] = arena_.size();
    instance_length_[id] = static_cast<uint32_t>(to->size());
    arena_.append(*to);
  }
  if (!any) return;
  // Rows that kept their name are unique among themselves; renamed rows go
  // in after them and replace any equal key.
  const std::vector<Row> rows = take_rows();
  // Example: a kept row a/p and a row b/p whose b becomes a: pass 0 puts a/p at row 0, pass 1
  // finds that key and overwrites its value, leaving one row fewer.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& r : rows) {
      if (moved[r.instance] == (pass == 1)) put(r, row_hash(r));
    }
  }
}

}  // namespace tessik_core::netlist::types
