#include "netlist/convert.h"

#include <charconv>
#include <type_traits>
#include <utility>

namespace tessik_netlist {

using pl_netlist::Instance;
using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;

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
  if (__builtin_mul_overflow(instance.array->columns, instance.array->rows, &product)) return true;
  return product >= 2;
}

tsl::ordered_map<std::string, std::string> expand_instances(const InstanceMap& instances) {
  tsl::ordered_map<std::string, std::string> out;
  out.reserve(instances.size());
  for (const auto& [name, inst] : instances) {
    if (!is_multi_element(inst)) {
      out.insert_or_assign(name, inst.component);
      continue;
    }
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
  constexpr bool kMove = !std::is_const_v<std::remove_reference_t<N>>;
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
  for (const auto& [name, bundle] : netlist.routes) links += bundle.links.size();
  out.nets.reserve(netlist.connections.size() + netlist.nets.size() + links);
  for (const auto& [a, b] : netlist.connections) out.nets.push_back(Net{a, b});
  for (auto& net : netlist.nets) out.nets.push_back(take(net));
  for (const auto& [name, bundle] : netlist.routes)
    for (const auto& [a, b] : bundle.links) out.nets.push_back(Net{a, b});
  out.ports.reserve(netlist.ports.size());
  for (auto it = netlist.ports.begin(); it != netlist.ports.end(); ++it) {
    if constexpr (kMove) {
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
  for (auto it = netlist.instances.begin(); it != netlist.instances.end(); ++it) {
    Instance inst;
    inst.component = std::move(it.value());
    out.instances.insert_or_assign(it->first, std::move(inst));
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
  for (auto it = instances.begin(); it != instances.end(); ++it) {
    std::string_view path = it->first;
    const Netlist* current = &top_it->second;
    for (;;) {
      size_t tilde = path.find('~');
      std::string_view segment = path.substr(0, tilde);
      auto found = current->instances.find(segment);
      if (found == current->instances.end()) break;
      if (tilde == std::string_view::npos) {
        it.value().settings = found->second.settings;
        it.value().virtual_ = found->second.virtual_;
        break;
      }
      auto next = schematic.find(found->second.component);
      if (next == schematic.end()) break;
      current = &next->second;
      path.remove_prefix(tilde + 1);
    }
  }
}

}  // namespace tessik_netlist
