/*
 * Converts between the Parlet netlist and the extracted netlist. Array instances are expanded into
 * one entry per element, and connections, nets and route links are gathered into one net list. The
 * conversion to the extracted netlist shares one template between the copying and the consuming
 * overload. The reverse direction rebuilds bare instances. patch_settings copies schematic
 * settings back onto flattened instances by walking their "~" paths from the top netlist, reusing
 * the last resolved directory.
 */
#include "netlist/convert.h"

#include <charconv>
#include <type_traits>
#include <utility>

namespace tessik_netlist {

using pl_netlist::Instance;
using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;

// Each 24-character buffer holds any uint64_t (at most 20 digits), so to_chars cannot run out of
// room; the extra 3 reserved characters are '<', '.' and '>'. For example ("mmi", 2, 0) gives
// "mmi<2.0>".
std::string array_element_name(std::string_view name, uint64_t column, uint64_t row) {
  char col_buf[24], row_buf[24];
  char* col_end = std::to_chars(col_buf, col_buf + sizeof col_buf, column).ptr;
  char* row_end = std::to_chars(row_buf, row_buf + sizeof row_buf, row).ptr;
  std::string s;
  s.reserve(name.size() + static_cast<size_t>(col_end - col_buf + row_end - row_buf) + 3);
  s.append(name).push_back('<');
  s.append(col_buf, col_end).push_back('.');
  s.append(row_buf, row_end).push_back('>');
  return s;
}

bool is_multi_element(const Instance& instance) {
  if (!instance.array) return false;
  uint64_t product;
  // An overflowing product is at least 2^64, so it counts as several elements rather than wrapping
  // to a small value.
  if (__builtin_mul_overflow(instance.array->columns, instance.array->rows, &product)) return true;
  // A 1x1 array and a zero-sized array both keep the plain instance name.
  return product >= 2;
}

InstanceTable expand_instances(const InstanceMap& instances) {
  InstanceTable out;
  out.reserve(instances.size());
  for (const auto& [name, inst] : instances) {
    if (!is_multi_element(inst)) {
      out.insert_or_assign(name, inst.component);
      continue;
    }
    // For 2 columns by 2 rows this gives "a<0.0>", "a<0.1>", "a<1.0>", "a<1.1>".
    for (uint64_t c = 0; c < inst.array->columns; ++c)
      for (uint64_t r = 0; r < inst.array->rows; ++r)
        out.insert_or_assign(array_element_name(name, c, r), inst.component);
  }
  return out;
}

namespace {

// Shared by the copying and the consuming conversion: with an rvalue netlist
// the nets and ports are moved instead of copied.
template <class N>
ExtractedNetlist convert(N&& netlist) {
  // kMove is true only for the rvalue overload; the const& call deduces N as const Netlist&.
  constexpr bool kMove = !std::is_const_v<std::remove_reference_t<N>>;
  // take yields an rvalue when moving, so push_back moves the net; otherwise it yields a const
  // reference, so push_back copies.
  auto take = [](auto& x) -> decltype(auto) {
    if constexpr (kMove) {
      return std::move(x);
    } else {
      return static_cast<const std::remove_reference_t<decltype(x)>&>(x);
    }
  };
  ExtractedNetlist out;
  out.instances = expand_instances(netlist.instances);
  size_t links = 0;
  // Counting links first lets one reserve cover all three sources of nets.
  for (const auto& [name, bundle] : netlist.routes) links += bundle.links.size();
  out.nets.reserve(netlist.connections.size() + netlist.nets.size() + links);
  for (const auto& [a, b] : netlist.connections) out.nets.push_back(Net{a, b});
  for (auto& net : netlist.nets) out.nets.push_back(take(net));
  for (const auto& [name, bundle] : netlist.routes)
    for (const auto& [a, b] : bundle.links) out.nets.push_back(Net{a, b});
  out.ports.reserve(netlist.ports.size());
  for (auto it = netlist.ports.begin(); it != netlist.ports.end(); ++it) {
    if constexpr (kMove) {
      // value() gives the mutable mapped value; it->second is const here.
      out.ports.insert_or_assign(it->first, std::move(it.value()));
    } else {
      out.ports.insert_or_assign(it->first, it->second);
    }
  }
  return out;
}

}  // namespace

ExtractedNetlist extracted_from_netlist(const Netlist& netlist) { return convert(netlist); }

ExtractedNetlist extracted_from_netlist(Netlist&& netlist) { return convert(std::move(netlist)); }

Netlist netlist_from_extracted(ExtractedNetlist&& netlist) {
  Netlist out;
  out.instances.reserve(netlist.instances.size());
  for (auto& [name, component] : netlist.instances.take_rows()) {
    Instance inst;
    inst.component = std::move(component);
    out.instances.insert_or_assign(std::move(name), std::move(inst));
  }
  out.nets = std::move(netlist.nets);
  out.ports.reserve(netlist.ports.size());
  for (auto it = netlist.ports.begin(); it != netlist.ports.end(); ++it)
    out.ports.insert_or_assign(it->first, std::move(it.value()));
  return out;
}

void patch_settings(InstanceMap& instances, const pl_netlist::RecursiveNetlist& schematic,
                    std::string_view top) {
  auto top_it = schematic.find(top);
  if (top_it == schematic.end()) return;
  // The netlist that a path's directory (the "a~b~" of "a~b~c") leads to, or
  // null when a step names no instance or no component.
  auto resolve = [&](std::string_view dir) -> const Netlist* {
    const Netlist* current = &top_it->second;
    while (!dir.empty()) {
      size_t tilde = dir.find('~');
      auto found = current->instances.find(dir.substr(0, tilde));
      if (found == current->instances.end()) return nullptr;
      auto next = schematic.find(found->second.component);
      if (next == schematic.end()) return nullptr;
      current = &next->second;
      // Every directory ends in '~', so tilde + 1 removes the step together with its separator;
      // the last step leaves dir empty.
      dir.remove_prefix(tilde + 1);
    }
    return current;
  };
  // Flattening emits the instances of one sub-component copy together, so
  // the directory of the previous path is usually the next one's too: one
  // lookup per instance instead of two per level.
  std::string_view cached_dir;
  const Netlist* cached = nullptr;
  bool have_cached = false;
  for (auto it = instances.begin(); it != instances.end(); ++it) {
    std::string_view path = it->first;
    // The directory keeps its trailing '~': "a~b~c" splits into "a~b~" and the leaf "c". A path
    // with no '~' has an empty directory, which resolves to the top netlist.
    size_t last = path.rfind('~');
    std::string_view dir =
        last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
    // have_cached tells the first path apart, since an empty cached_dir would otherwise equal an
    // empty dir.
    if (!have_cached || dir != cached_dir) {
      cached = resolve(dir);
      cached_dir = dir;
      have_cached = true;
    }
    // A directory that does not resolve is cached as null, so later instances under it are skipped
    // without another walk.
    if (cached == nullptr) continue;
    auto found = cached->instances.find(path.substr(dir.size()));
    if (found == cached->instances.end()) continue;
    it.value().settings = found->second.settings;
    it.value().virtual_ = found->second.virtual_;
  }
}

}  // namespace tessik_netlist
