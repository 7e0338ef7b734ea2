// The four refinement passes over a raw LvsResult: forgiving differences
// that only concern interchangeable ports, explaining geometric shorts by
// the schematic, and merging related net errors into one per net.
//
// Every lookup goes through a hash table built once per pass, and the
// union-find structures use dense ids with union by size and path halving,
// so each pass is near-linear in the errors, nets and group sizes (the short
// pass is also linear in the shorted pairs it must enumerate).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/disjoint_sets.h"
#include "base/hash.h"
#include "base/interner.h"
#include "core/extract/types.h"
#include "core/lvs/equivalence.h"
#include "core/lvs/result.h"

namespace tessik_core::lvs {

namespace {

using netlist::types::ExtractionResult;
using netlist::types::NetEnds;

using Sets = DisjointSets<>;

// The id of `v` in `ids`, adding a set in `sets` when `v` is new, so that
// the two numberings stay one.
template <class T>
size_t set_of(pl_netlist::Interner<T>& ids, const T& v, Sets& sets) {
  const size_t id = ids.intern(v);
  if (id == sets.size()) sets.add();
  return id;
}

// The unordered form of a port pair: lesser port (instance, then port name,
// byte-wise) first.
PortPair canonical(const InstancePort& a, const InstancePort& b) {
  return b < a ? PortPair{b, a} : PortPair{a, b};
}

}  // namespace

void LvsResult::filter_equivalent_ports(const EquivalentGroups& groups,
                                        const ExtractedNetlist& /*schematic*/,
                                        const ExtractionResult& extraction) {
  if (groups.empty()) return;
  open_errors = filter_equivalent_open_ports(std::move(open_errors), groups, extraction);
  filter_equivalent_net_errors(groups, extraction);
}

std::vector<OpenError> LvsResult::filter_equivalent_open_ports(std::vector<OpenError> opens,
                                                               const EquivalentGroups& groups,
                                                               const ExtractionResult& extraction) {
  if (groups.empty()) return opens;
  const EquivalentGroupIndex index(groups);
  const auto& layout = extraction.netlist;
  std::vector<OpenError> open_errors;

  // Open ports gathered per (instance, group), keys in first-seen order.
  struct Collected {
    uint32_t row;  // in the layout's instance table
    size_t group;
    bool twin_connected;
    std::vector<InstancePort> ports;
  };
  std::vector<Collected> collected;
  // (instance-table row, group) -> entry, numbered as `collected`; only
  // instances of the table have a component, so only they are collected.
  pl_netlist::Interner<uint64_t> key_of;

  // The open ports' instances, looked up in the table in one pass: a chip
  // leaves many ports open.
  std::vector<const InstancePort*> open_ports;
  for (const auto& open : opens) {
    for (const auto& port : open.instance_ports) open_ports.push_back(&port);
  }
  const std::vector<uint32_t> open_rows = layout.instances.rows_of(
      open_ports.size(), [&](size_t k) -> std::string_view { return open_ports[k]->instance; });
  std::vector<const InstancePort*>().swap(open_ports);
  size_t next_open = 0;
  for (auto& open : opens) {
    std::vector<InstancePort> ungrouped;
    bool consumed = false;
    for (auto& port : open.instance_ports) {
      std::optional<size_t> group;
      const uint32_t row = open_rows[next_open++];
      if (row != tessik_netlist::InstanceTable::kNoRow) {
        group = index.first_group(layout.instances.nth(row)->second, port.port);
      }
      if (!group) {
        ungrouped.push_back(port);
        continue;
      }
      consumed = true;
      const uint32_t key = key_of.intern(uint64_t{row} << 32 | *group);
      if (key == collected.size()) collected.push_back({row, *group, false, {}});
      collected[key].ports.push_back(std::move(port));
    }
    if (!consumed) {
      open_errors.push_back(std::move(open));
    } else if (!ungrouped.empty()) {
      // Ports of a consumed error that no group covers are still open: they
      // stay reported rather than vanish with their grouped neighbours.
      open_errors.push_back(OpenError{std::move(ungrouped)});
    }
  }
  // A collected (instance, group) whose group has a connected or exposed
  // port is not open. One pass over the nets, probing only the instances collected: the
  // nets are many, the collected instances few.
  if (!collected.empty()) {
    // Collected entries by instance id: entries of instance k are
    // of_instance[first[k] .. first[k + 1]]; the ids number the rows.
    pl_netlist::Interner<uint32_t> instance_ids;
    std::vector<uint32_t> instance_of(collected.size());
    for (size_t i = 0; i < collected.size(); ++i) {
      instance_of[i] = instance_ids.intern(collected[i].row);
    }
    std::vector<uint32_t> first(instance_ids.size() + 1, 0);
    for (uint32_t k : instance_of) ++first[k + 1];
    for (size_t k = 0; k < instance_ids.size(); ++k) first[k + 1] += first[k];
    std::vector<uint32_t> of_instance(collected.size());
    {
      std::vector<uint32_t> cursor(first.begin(), first.end() - 1);
      for (size_t i = 0; i < collected.size(); ++i) {
        of_instance[cursor[instance_of[i]]++] = static_cast<uint32_t>(i);
      }
    }
    auto mark_id = [&](uint32_t k, std::string_view port) {
      if (k == instance_ids.kNone) return;
      for (uint32_t j = first[k]; j < first[k + 1]; ++j) {
        Collected& c = collected[of_instance[j]];
        if (index.lists(c.group, port)) c.twin_connected = true;
      }
    };
    // By name: only instances of the table were collected.
    auto id_of_name = [&](std::string_view instance) {
      const size_t row = layout.instances.row_of(instance);
      return row == layout.instances.npos ? instance_ids.kNone
                                          : instance_ids.find(static_cast<uint32_t>(row));
    };
    const NetEnds ends(extraction);
    // Net ends by instance-table row where known (as an LVS run knows them),
    // else by name. Most ends miss.
    std::vector<uint32_t> id_of_row;
    if (ends.size() > 0 && ends.row(0) != NetEnds::kNoRow) {
      id_of_row.assign(layout.instances.size(), instance_ids.kNone);
      for (uint32_t k = 0; k < instance_ids.size(); ++k) id_of_row[instance_ids.key(k)] = k;
    }
    for (size_t e = 0; e < ends.size(); ++e) {
      const uint32_t row = id_of_row.empty() ? NetEnds::kNoRow : ends.row(e);
      const uint32_t k = row != NetEnds::kNoRow ? id_of_row[row] : id_of_name(ends.instance(e));
      if (k != instance_ids.kNone) mark_id(k, ends.port(e));
    }
    // A port the top cell exposes is taken, as the extraction takes it: a pad
    // whose e2 is the chip's pin leaves its twins e1, e3, e4 nothing to carry.
    for (const auto& [name, port] : layout.ports) mark_id(id_of_name(port.instance), port.port);
  }
  for (auto& c : collected) {
    if (c.twin_connected) continue;
    // Stable order by position in the group: (position, arrival) keys.
    std::vector<std::pair<size_t, size_t>> order;
    order.reserve(c.ports.size());
    for (size_t i = 0; i < c.ports.size(); ++i) {
      order.emplace_back(index.position(c.group, c.ports[i].port), i);
    }
    std::sort(order.begin(), order.end());
    std::vector<InstancePort> sorted;
    sorted.reserve(order.size());
    for (const auto& [position, i] : order) sorted.push_back(std::move(c.ports[i]));
    c.ports = std::move(sorted);
    open_errors.push_back(OpenError{std::move(c.ports)});
  }
  return open_errors;
}

void LvsResult::filter_equivalent_net_errors(const EquivalentGroups& groups,
                                             const ExtractionResult& extraction) {
  if (groups.empty()) return;
  const EquivalentGroupIndex index(groups);
  const auto& layout = extraction.netlist;

  // A missing connection is forgiven when the layout joins equivalent ports
  // of the same two instances instead.
  PortPairSet schematic_missing;
  for (const auto& e : net_errors) {
    if (e.kind == NetError::Kind::MissingInLayout && e.is_two_port()) {
      schematic_missing.emplace(e.ports[0].single(), e.ports[1].single());
    }
  }
  // Only pairs between the instances of a missing connection can cover it,
  // so the layout's pairs are kept for those instance pairs alone.
  std::unordered_set<std::pair<std::string_view, std::string_view>, pl_netlist::ViewPairHash>
      wanted;
  for (const auto& [a, b] : schematic_missing) wanted.emplace(a.instance, b.instance);
  PortPairSet layout_pairs;
  auto keep_pair = [&](const InstancePort& x, const InstancePort& y) {
    if (wanted.count({x.instance, y.instance})) layout_pairs.emplace(x, y);
  };
  if (!wanted.empty()) {
    const NetEnds ends(extraction);
    for (size_t n = 0; n < ends.nets(); ++n) {
      const std::string_view i1 = ends.instance(2 * n), i2 = ends.instance(2 * n + 1);
      if (!wanted.count({i1, i2}) && !wanted.count({i2, i1})) continue;
      const InstancePort p1 = ends.instance_port(2 * n), p2 = ends.instance_port(2 * n + 1);
      if (schematic_missing.count({p1, p2})) continue;
      keep_pair(p1, p2);
      keep_pair(p2, p1);
    }
    for (const auto& e : net_errors) {
      if (e.kind == NetError::Kind::MissingInSchematic && e.is_two_port()) {
        keep_pair(e.ports[0].single(), e.ports[1].single());
        keep_pair(e.ports[1].single(), e.ports[0].single());
      }
    }
  }
  if (!layout_pairs.empty()) {
    auto covered = [&](const NetError& e) {
      if (e.kind != NetError::Kind::MissingInLayout || !e.is_two_port()) return false;
      const auto& a = e.ports[0].single();
      const auto& b = e.ports[1].single();
      const auto ga = equivalent_group(component_of(layout, a.instance), a.port, index);
      const auto gb = equivalent_group(component_of(layout, b.instance), b.port, index);
      PortPair probe{{a.instance, {}}, {b.instance, {}}};
      for (const auto& x : ga) {
        probe.first.port = x;
        for (const auto& y : gb) {
          probe.second.port = y;
          if (layout_pairs.count(probe)) return true;
        }
      }
      return false;
    };
    std::erase_if(net_errors, covered);
  }

  ok = all_empty();
}

void LvsResult::filter_schematic_shorts(const ExtractedNetlist& schematic,
                                        const EquivalentGroups& groups) {
  if (short_errors.empty()) return;
  const EquivalentGroupIndex index(groups);
  const PortPairSet schematic_pairs = build_schematic_net_pairs(schematic.nets);

  // Chains joined by shorts form groups; a group's ports are the ports of
  // all its chains, sorted and without duplicates.
  Sets chain_sets;
  pl_netlist::Interner<std::string> chains;
  std::vector<std::pair<size_t, size_t>> short_chains;
  short_chains.reserve(short_errors.size());
  for (const auto& s : short_errors) {
    const size_t c1 = set_of(chains, s.chain1, chain_sets);
    const size_t c2 = set_of(chains, s.chain2, chain_sets);
    chain_sets.unite(c1, c2);
    short_chains.emplace_back(c1, c2);
  }
  // Groups in the order their roots are first met.
  std::vector<size_t> group_of_root(chain_sets.size(), SIZE_MAX);
  std::vector<std::vector<InstancePort>> group_ports;
  auto group_of = [&](size_t chain) {
    size_t& g = group_of_root[chain_sets.find(chain)];
    if (g == SIZE_MAX) {
      g = group_ports.size();
      group_ports.emplace_back();
    }
    return g;
  };
  for (size_t i = 0; i < short_errors.size(); ++i) {
    const auto& s = short_errors[i];
    auto& ports1 = group_ports[group_of(short_chains[i].first)];
    ports1.insert(ports1.end(), s.chain1_ports.begin(), s.chain1_ports.end());
    auto& ports2 = group_ports[group_of(short_chains[i].second)];
    ports2.insert(ports2.end(), s.chain2_ports.begin(), s.chain2_ports.end());
  }
  for (auto& ports : group_ports) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  }

  // Shorted pairs, each once with the lesser port first, in group order.
  std::vector<PortPair> shorted;
  PortPairSet shorted_set;
  std::unordered_set<InstancePort> shorted_ports;
  for (const auto& ports : group_ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
      for (size_t j = i + 1; j < ports.size(); ++j) {
        if (shorted_set.emplace(ports[i], ports[j]).second)
          shorted.emplace_back(ports[i], ports[j]);
      }
    }
    if (ports.size() >= 2) shorted_ports.insert(ports.begin(), ports.end());
  }

  // Ports of one instance that one group of its schematic component lists.
  auto same_instance_equivalent = [&](const InstancePort& x, const InstancePort& y) {
    if (x.instance != y.instance) return false;
    auto component = component_of(schematic, x.instance);
    return component && index.lists_both(*component, x.port, y.port);
  };
  auto schematic_joins = [&](const InstancePort& x, const InstancePort& y) {
    return schematic_pairs.count({x, y}) || schematic_pairs.count({y, x}) ||
           has_equivalent_in_schematic(x, y, schematic, schematic_pairs, index);
  };

  // The short joins these ports in the layout: the connection is not missing.
  std::erase_if(net_errors, [&](const NetError& e) {
    return e.kind == NetError::Kind::MissingInLayout && e.is_two_port() &&
           shorted_set.count(canonical(e.ports[0].single(), e.ports[1].single()));
  });

  // Shorted ports that the schematic does not join are extra connections.
  PortPairSet reported;
  for (const auto& e : net_errors) {
    if (e.kind == NetError::Kind::MissingInSchematic && e.is_two_port()) {
      reported.insert(canonical(e.ports[0].single(), e.ports[1].single()));
    }
  }
  for (const auto& [a, b] : shorted) {
    if (!schematic.instances.contains(a.instance) || !schematic.instances.contains(b.instance)) {
      continue;
    }
    if (same_instance_equivalent(a, b) || schematic_joins(a, b)) continue;
    if (!reported.emplace(a, b).second) continue;
    net_errors.push_back(NetError{NetError::Kind::MissingInSchematic, {a, b}});
  }

  // A short stays unless its group has two or more ports and the schematic
  // explains every pair of them. Decided once per group.
  std::vector<std::optional<bool>> explained(group_ports.size());
  auto group_explained = [&](size_t g) {
    if (!explained[g]) {
      const auto& ports = group_ports[g];
      bool all = ports.size() >= 2;
      for (size_t i = 0; all && i < ports.size(); ++i) {
        for (size_t j = i + 1; all && j < ports.size(); ++j) {
          all = schematic_joins(ports[i], ports[j]) || same_instance_equivalent(ports[i], ports[j]);
        }
      }
      explained[g] = all;
    }
    return *explained[g];
  };
  std::vector<ShortError> kept;
  for (size_t i = 0; i < short_errors.size(); ++i) {
    if (!group_explained(group_of(short_chains[i].first))) {
      kept.push_back(std::move(short_errors[i]));
    }
  }
  short_errors = std::move(kept);

  if (!shorted.empty()) {
    std::erase_if(open_errors, [&](const OpenError& e) {
      return std::any_of(e.instance_ports.begin(), e.instance_ports.end(),
                         [&](const InstancePort& p) { return shorted_ports.count(p) > 0; });
    });
  }

  ok = all_empty();
}

void LvsResult::merge_equivalent_port_net_errors(const ExtractedNetlist& schematic,
                                                 const ExtractionResult& extraction,
                                                 const EquivalentGroups& groups) {
  if (groups.empty()) return;
  const EquivalentGroupIndex index(groups);

  struct Side {
    std::string instance;
    std::vector<std::string> ports;
  };
  struct Entry {
    NetError::Kind kind;
    Side first, second;
    size_t error;  // index of the first error met, in `errors`
  };

  std::vector<NetError> errors = std::move(net_errors);
  net_errors.clear();
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> entry_of;
  std::string key;
  auto append_field = [&](std::string_view s) {
    // Length-prefixed, so no name can run into the next.
    key.append(std::to_string(s.size())).push_back(':');
    key.append(s);
  };
  for (size_t i = 0; i < errors.size(); ++i) {
    const auto& e = errors[i];
    if (!e.is_two_port()) {
      net_errors.push_back(std::move(errors[i]));
      continue;
    }
    const ExtractedNetlist& side_netlist =
        e.kind == NetError::Kind::MissingInLayout ? schematic : extraction.netlist;
    auto side = [&](const InstancePort& p) {
      return Side{p.instance,
                  equivalent_group(component_of(side_netlist, p.instance), p.port, index)};
    };
    Side a = side(e.ports[0].single());
    Side b = side(e.ports[1].single());
    if (b.instance < a.instance || (b.instance == a.instance && b.ports < a.ports)) {
      std::swap(a, b);
    }
    key.assign(1, e.kind == NetError::Kind::MissingInLayout ? 'L' : 'S');
    for (const Side* s : {&a, &b}) {
      append_field(s->instance);
      key.append(std::to_string(s->ports.size())).push_back('#');
      for (const auto& p : s->ports) append_field(p);
    }
    if (entry_of.try_emplace(key, entries.size()).second) {
      entries.push_back({e.kind, std::move(a), std::move(b), i});
    }
  }
  for (auto& entry : entries) {
    if (entry.first.ports.size() == 1 && entry.second.ports.size() == 1) {
      net_errors.push_back(std::move(errors[entry.error]));
    } else {
      net_errors.push_back(NetError{entry.kind,
                                    {InstancePortRef::from_group(std::move(entry.first.instance),
                                                                 std::move(entry.first.ports)),
                                     InstancePortRef::from_group(std::move(entry.second.instance),
                                                                 std::move(entry.second.ports))}});
    }
  }
}

void LvsResult::merge_into_nets() {
  std::vector<NetError> errors = std::move(net_errors);
  net_errors.clear();

  // Per kind: the reference pairs in order over one union-find.
  struct Kind {
    Sets sets;
    pl_netlist::Interner<InstancePortRef> refs;
    std::vector<std::pair<size_t, size_t>> pairs;
  };
  Kind by_kind[2];
  for (auto& e : errors) {
    if (e.ports.size() != 2) {
      net_errors.push_back(std::move(e));
      continue;
    }
    Kind& k = by_kind[e.kind == NetError::Kind::MissingInLayout ? 0 : 1];
    const size_t a = set_of(k.refs, e.ports[0], k.sets);
    const size_t b = set_of(k.refs, e.ports[1], k.sets);
    k.sets.unite(a, b);
    k.pairs.emplace_back(a, b);
  }

  const NetError::Kind kinds[2] = {NetError::Kind::MissingInLayout,
                                   NetError::Kind::MissingInSchematic};
  for (int which = 0; which < 2; ++which) {
    Kind& k = by_kind[which];
    // Every reference lies in exactly one group (that of its root), so one
    // flag per reference says whether its group already holds it.
    std::vector<size_t> group_of_root(k.sets.size(), SIZE_MAX);
    std::vector<bool> placed(k.sets.size(), false);
    for (const auto& [a, b] : k.pairs) {
      size_t& g = group_of_root[k.sets.find(a)];
      if (g == SIZE_MAX) {
        g = net_errors.size();
        net_errors.push_back(NetError{kinds[which], {}});
      }
      for (size_t r : {a, b}) {
        if (!placed[r]) {
          placed[r] = true;
          net_errors[g].ports.push_back(k.refs.key(static_cast<uint32_t>(r)));
        }
      }
    }
  }
}

}  // namespace tessik_core::lvs

namespace tessik_core::lvs {

std::vector<OpenError> LvsResult::filter_schematic_open_ports(std::vector<OpenError> opens,
                                                              const ExtractedNetlist& schematic) {
  // Open ports of schematic instances, then which of them the schematic
  // connects: one pass over its nets, whatever their number.
  std::unordered_map<std::string, bool> connected;
  std::string key;
  auto key_of = [&key](const InstancePort& p) -> const std::string& {
    key.assign(p.instance).push_back('\0');
    return key.append(p.port);
  };
  for (const OpenError& e : opens) {
    for (const InstancePort& p : e.instance_ports) {
      if (schematic.instances.contains(p.instance)) connected.emplace(key_of(p), false);
    }
  }
  if (connected.empty()) return opens;
  auto mark = [&](const InstancePort& p) {
    if (auto it = connected.find(key_of(p)); it != connected.end()) it->second = true;
  };
  for (const auto& net : schematic.nets) {
    mark(net.p1);
    mark(net.p2);
  }
  for (const auto& [name, port] : schematic.ports) mark(port);

  for (OpenError& e : opens) {
    std::erase_if(e.instance_ports, [&](const InstancePort& p) {
      auto it = connected.find(key_of(p));
      return it != connected.end() && !it->second;
    });
  }
  std::erase_if(opens, [](const OpenError& e) { return e.instance_ports.empty(); });
  return opens;
}

}  // namespace tessik_core::lvs
