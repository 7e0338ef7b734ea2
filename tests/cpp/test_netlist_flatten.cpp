// Flattening and two-port simplification. Besides worked
// examples, the fast implementations are compared with direct, naive
// transcriptions of the same algorithms on random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "netlist/convert.h"
#include "netlist/flatten.h"
#include "netlist/simplify.h"
#include "schematic/netlist.h"

using pl_netlist::Instance;
using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;
using pl_netlist::RecursiveNetlist;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::RemoveTwoportsFilter;

namespace {

// Parses a hierarchical schematic. On a parse error it records a non-fatal failure with the
// message and returns an empty schematic, so the test can go on.
RecursiveNetlist schematic(const std::string& yaml) {
  auto r = pl_netlist::schematic_from_yaml(yaml);
  EXPECT_TRUE(r.ok()) << r.error().text;
  return r.ok() ? std::move(r).value() : RecursiveNetlist{};
}

// Same as the schematic helper, for the flat extracted record.
ExtractedNetlist extracted(const std::string& yaml) {
  auto r = ExtractedNetlist::from_yaml(yaml);
  EXPECT_TRUE(r.ok()) << r.error().text;
  return r.ok() ? std::move(r).value() : ExtractedNetlist{};
}

// Keys in the table's own iteration order, which is what the order assertions compare.
std::vector<std::string> keys(const tessik_netlist::InstanceTable& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// --- Naive reference algorithms -------------------------------------------

ExtractedNetlist reference_flatten(const RecursiveNetlist& s, const std::string& top) {
  // The reference flattening works top-down. Each instance whose component names a netlist in s is
  // flattened recursively, and its instances and nets are prefixed "name~". Every other instance
  // is expanded as an array. A sub-circuit's ports are recorded as exposures, and the top's own
  // nets and ports are then mapped through them. The recursion has no cycle guard; the random test
  // builds only acyclic hierarchies.
  ExtractedNetlist result;
  std::unordered_map<InstancePort, InstancePort> exposure;
  auto it = s.find(top);
  // An unknown top yields an empty record.
  if (it == s.end()) return result;
  const Netlist& n = it->second;
  for (const auto& [name, inst] : n.instances) {
    if (s.find(inst.component) != s.end()) {
      ExtractedNetlist sub = reference_flatten(s, inst.component);
      for (const auto& [sn, c] : sub.instances)
        result.instances.insert_or_assign(name + "~" + sn, c);
      for (const Net& net : sub.nets) {
        result.nets.push_back(Net{{name + "~" + net.p1.instance, net.p1.port},
                                  {name + "~" + net.p2.instance, net.p2.port}});
      }
      // This records the exposure only, adding no net. For example, sub's port in -> a,o1 under
      // instance s1 maps (s1,in) to (s1~a,o1).
      for (const auto& [p, end] : sub.ports) {
        exposure.insert_or_assign(InstancePort{name, p},
                                  InstancePort{name + "~" + end.instance, end.port});
      }
    } else {
      tessik_netlist::InstanceMap one;
      one.insert_or_assign(name, inst);
      for (const auto& [en, c] : tessik_netlist::expand_instances(one))
        result.instances.insert_or_assign(en, c);
    }
  }
  // Own nets arrive in connection, net, route order, matching extracted_from_netlist.
  ExtractedNetlist own = tessik_netlist::extracted_from_netlist(n);
  // One lookup is enough: the sub-result is already flat, so its port ends name leaf instances. An
  // end with no exposure is kept as written, e.g. 'x,zz' in the worked example.
  auto map_end = [&](const InstancePort& p) {
    auto e = exposure.find(p);
    return e == exposure.end() ? p : e->second;
  };
  for (const Net& net : own.nets) result.nets.push_back(Net{map_end(net.p1), map_end(net.p2)});
  for (const auto& [name, end] : own.ports) result.ports.insert_or_assign(name, map_end(end));
  return result;
}

// The reference works in three steps. An instance is removed when exactly two distinct ports are
// in use and the filter allows its component. other_end maps each port of a removed instance to
// the far end of its net; a later net overwrites an earlier one. follow then walks through removed
// instances until it reaches a kept end.
ExtractedNetlist reference_remove_twoports(const ExtractedNetlist& n,
                                           const RemoveTwoportsFilter& filter) {
  auto usage = tessik_netlist::count_ports_from_nets(n);
  std::unordered_set<std::string> removed;
  for (const auto& [name, component] : n.instances) {
    auto u = usage.find(name);
    // An instance that appears in no net has no usage entry, so it is always kept.
    if (u != usage.end() && u->second.size() == 2 && filter.allows(component)) removed.insert(name);
  }
  std::unordered_map<InstancePort, InstancePort> other_end;
  for (const Net& net : n.nets) {
    if (removed.count(net.p1.instance)) other_end.insert_or_assign(net.p1, net.p2);
    if (removed.count(net.p2.instance)) other_end.insert_or_assign(net.p2, net.p1);
  }
  auto follow = [&](InstancePort cur) -> std::optional<InstancePort> {
    std::unordered_set<InstancePort> visited;
    for (;;) {
      if (!removed.count(cur.instance)) return cur;
      // Revisiting a port means a ring of removed instances. The walk gives up with no end instead
      // of looping.
      if (!visited.insert(cur).second) return std::nullopt;
      std::string other;
      // A removed instance has exactly two used ports, so this picks the one it did not arrive on.
      for (const auto& p : usage.at(cur.instance))
        if (p != cur.port) other = p;
      auto next = other_end.find(InstancePort{cur.instance, other});
      if (next == other_end.end()) return std::nullopt;
      cur = next->second;
    }
  };
  ExtractedNetlist out;
  std::set<std::pair<InstancePort, InstancePort>> emitted;
  for (const Net& net : n.nets) {
    bool r1 = removed.count(net.p1.instance), r2 = removed.count(net.p2.instance);
    // Nets lying wholly between removed instances are dropped. Their chains are reached by
    // following from a kept end instead.
    if (r1 && r2) continue;
    auto e1 = r1 ? follow(net.p1) : net.p1;
    auto e2 = r2 ? follow(net.p2) : net.p2;
    if (!e1 || !e2) continue;
    // minmax makes (A,B) and (B,A) the same key, so a pair written in either direction is emitted
    // once, in its first orientation.
    auto key = std::minmax(*e1, *e2);
    if (!emitted.insert({key.first, key.second}).second) continue;
    out.nets.push_back(Net{*e1, *e2});
  }
  // A port on a removed instance moves to wherever follow lands. If the follow fails, the port is
  // dropped.
  for (const auto& [name, end] : n.ports) {
    if (!removed.count(end.instance)) {
      out.ports.insert_or_assign(name, end);
    } else if (auto e = follow(end)) {
      out.ports.insert_or_assign(name, *e);
    }
  }
  for (const auto& [name, c] : n.instances)
    if (!removed.count(name)) out.instances.insert_or_assign(name, c);
  return out;
}

}  // namespace

// s1's port "out" resolves to s1~b,o2, so the connection becomes s1~b,o2 - m,o1. Sub's own net is
// appended while its instance is flattened, before top's nets. Sub's ports do not become top
// ports.
TEST(Flatten, WorkedExample) {
  RecursiveNetlist s = schematic(
      "top:\n  instances: {s1: sub, m: mmi}\n  connections: {'s1,out': 'm,o1'}\n"
      "sub:\n  instances: {a: s, b: s}\n  nets: [['a,o2', 'b,o1']]\n"
      "  ports: {in: 'a,o1', out: 'b,o2'}\n");
  ExtractedNetlist flat = tessik_netlist::flatten_recursive(s, "top");
  EXPECT_EQ(keys(flat.instances), (std::vector<std::string>{"s1~a", "s1~b", "m"}));
  EXPECT_EQ(flat.nets, (std::vector<Net>{Net{{"s1~a", "o2"}, {"s1~b", "o1"}},
                                         Net{{"s1~b", "o2"}, {"m", "o1"}}}));
  EXPECT_TRUE(flat.ports.empty());
  EXPECT_EQ(tessik_netlist::flatten_recursive(s, "nope"), ExtractedNetlist{});
  // Sub-component ports reach the top's ports; unexposed ports stay as named.
  RecursiveNetlist t = schematic(
      "top:\n  instances: {x: mid, arr: {component: pad, array: [2, 1]}}\n"
      "  ports: {in: 'x,i', bad: 'x,zz'}\n  nets: [['x,zz', 'arr,o1']]\n"
      "mid:\n  instances: {y: sub}\n  ports: {i: 'y,in'}\n"
      "sub:\n  instances: {a: s}\n  ports: {in: 'a,o1'}\n");
  ExtractedNetlist f = tessik_netlist::flatten_recursive(t, "top");
  // arr's [2, 1] is two columns and one row, giving arr<0.0> and arr<1.0>.
  EXPECT_EQ(keys(f.instances), (std::vector<std::string>{"x~y~a", "arr<0.0>", "arr<1.0>"}));
  EXPECT_EQ(f.ports.at("in"), (InstancePort{"x~y~a", "o1"}));
  // "in" resolves through two levels: x,i to x~y,in to x~y~a,o1. mid exposes no "zz", so 'x,zz'
  // stays as named.
  EXPECT_EQ(f.ports.at("bad"), (InstancePort{"x", "zz"}));
  EXPECT_EQ(f.nets, (std::vector<Net>{Net{{"x", "zz"}, {"arr", "o1"}}}));
}

// Component c instantiates only higher-numbered components or leaves, so check_hierarchy accepts
// every hierarchy. Each component is then flattened as top and compared with the reference.
TEST(Flatten, MatchesTheReferenceAlgorithmOnRandomHierarchies) {
  std::mt19937 rng(12345);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 200; ++round) {
    RecursiveNetlist s;
    const size_t comps = 1 + pick(6);
    for (size_t c = 0; c < comps; ++c) {
      Netlist n;
      const size_t insts = pick(5);
      for (size_t i = 0; i < insts; ++i) {
        Instance inst;
        // Only components with a larger index: a DAG, possibly shared.
        inst.component = c + 1 < comps && pick(2)
                             ? "c" + std::to_string(c + 1 + pick(comps - c - 1))
                             : "leaf" + std::to_string(pick(3));
        // Columns or rows may be zero here.
        if (pick(4) == 0) inst.array = pl_netlist::Array{pick(3), pick(3), 1.0f, 2.0f};
        // Names may collide with "~" paths on purpose.
        std::string name = pick(6) == 0 ? "i~i" : "i" + std::to_string(i);
        n.instances.insert_or_assign(name, inst);
      }
      // About one end in five names "ghost", an instance absent from the netlist. Port names are
      // p0 to p2.
      auto random_end = [&]() {
        std::string inst = n.instances.empty() || pick(5) == 0
                               ? "ghost"
                               : n.instances.nth(pick(n.instances.size()))->first;
        return InstancePort{inst, "p" + std::to_string(pick(3))};
      };
      for (size_t k = pick(4); k > 0; --k)
        n.connections.insert_or_assign(random_end(), random_end());
      for (size_t k = pick(4); k > 0; --k) n.nets.push_back(Net{random_end(), random_end()});
      // operator[] creates route "r" on demand.
      if (pick(2)) n.routes["r"].links.insert_or_assign(random_end(), random_end());
      for (size_t k = pick(4); k > 0; --k)
        n.ports.insert_or_assign("p" + std::to_string(pick(3)), random_end());
      s.insert_or_assign("c" + std::to_string(c), std::move(n));
    }
    ASSERT_TRUE(pl_netlist::check_hierarchy(s).ok());
    for (size_t c = 0; c < comps; ++c) {
      std::string top = "c" + std::to_string(c);
      ASSERT_EQ(tessik_netlist::flatten_recursive(s, top), reference_flatten(s, top))
          << "round " << round << " top " << top;
    }
  }
}

// There are 100000 nested levels, each holding one instance "i" and exposing port o.
TEST(Flatten, DeepHierarchyAndStrayCycleNeitherOverflowNorLoop) {
  RecursiveNetlist chain;
  const int depth = 100000;
  auto name = [](int i) { return std::string("c").append(std::to_string(i)); };
  for (int i = 0; i < depth; ++i) {
    Netlist n;
    std::string child = i + 1 < depth ? name(i + 1) : std::string("leaf");
    n.instances.insert_or_assign("i", Instance{child, {}, {}, false});
    n.ports.insert_or_assign("o", InstancePort{"i", "o"});
    chain.insert_or_assign(name(i), std::move(n));
  }
  ExtractedNetlist f = tessik_netlist::flatten_recursive(chain, "c0");
  ASSERT_EQ(f.instances.size(), 1u);
  // The single flat name is "i" repeated depth times, joined by depth-1 tildes, which is 2*depth-1
  // characters.
  EXPECT_EQ(f.instances.begin()->first.size(), 2 * static_cast<size_t>(depth) - 1);
  // Port o must be followed through every level down to that one instance.
  EXPECT_EQ(f.ports.at("o").instance, f.instances.begin()->first);
  // Built in code, a cycle gets past the readers' check: the instance that
  // closes it is treated as a leaf.
  RecursiveNetlist cyc;
  cyc["a"].instances.insert_or_assign("x", Instance{"b", {}, {}, false});
  cyc["b"].instances.insert_or_assign("y", Instance{"a", {}, {}, false});
  // y's component "a" closes the cycle, so x~y is kept as a leaf.
  EXPECT_EQ(keys(tessik_netlist::flatten_recursive(cyc, "a").instances),
            (std::vector<std::string>{"x~y"}));
}

// The chain A-w1-w2-B collapses into A,o1-B,o1. A and B keep their direct nets.
TEST(RemoveTwoports, ChainCollapsesAndFilterRestricts) {
  ExtractedNetlist n = extracted(
      "instances: {A: mmi, w1: straight, w2: straight, B: mmi}\n"
      "nets: [['A,o1', 'w1,o1'], ['w1,o2', 'w2,o1'], ['w2,o2', 'B,o1'], ['A,o2', 'B,o2'],"
      " ['A,o3', 'B,o3']]\n");
  // A and B have three ports each, so only the straights go.
  ExtractedNetlist all = tessik_netlist::remove_twoports(n, RemoveTwoportsFilter::all());
  EXPECT_EQ(keys(all.instances), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(all.nets,
            (std::vector<Net>{Net{{"A", "o1"}, {"B", "o1"}}, Net{{"A", "o2"}, {"B", "o2"}},
                              Net{{"A", "o3"}, {"B", "o3"}}}));
  // A filter naming "bend" matches no straight, so nothing is removed. An empty name list also
  // removes nothing, unlike all().
  EXPECT_EQ(tessik_netlist::remove_twoports(n, RemoveTwoportsFilter::only({"bend"})), n);
  EXPECT_EQ(tessik_netlist::remove_twoports(n, RemoveTwoportsFilter::only({})), n);
  EXPECT_EQ(tessik_netlist::remove_twoports(n, RemoveTwoportsFilter::only({"straight"})), all);
  // Maps each instance to the set of distinct port names it uses.
  auto usage = tessik_netlist::count_ports_from_nets(n);
  EXPECT_EQ(usage.at("A"), (std::unordered_set<std::string>{"o1", "o2", "o3"}));
  EXPECT_EQ(usage.at("w1").size(), 2u);
}

TEST(RemoveTwoportsCases, EdgeCases) {
  // Three used ports: kept, whatever the filter.
  ExtractedNetlist three = extracted(
      "instances: {s: straight, A: x}\nnets: [['A,o1', 's,o1'], ['s,o2', 'A,o2'], ['s,o3', "
      "'A,o3']]\n");
  EXPECT_EQ(tessik_netlist::remove_twoports(three, RemoveTwoportsFilter::all()).instances.size(),
            2u);
  // A removed instance whose second port is only external: the net goes, the
  // port moves across the net.
  ExtractedNetlist ext = extracted(
      "instances: {A: mmi, w: straight}\nnets: [['A,o1', 'w,o1']]\nports: {o1: 'w,o2'}\n");
  ExtractedNetlist r = tessik_netlist::remove_twoports(ext, RemoveTwoportsFilter::all());
  EXPECT_TRUE(r.nets.empty());
  EXPECT_EQ(r.ports.at("o1"), (InstancePort{"A", "o1"}));
  // A ring of removed instances is dropped, and the follow terminates.
  ExtractedNetlist ring = extracted(
      "instances: {w1: s, w2: s}\nnets: [['w1,o2', 'w2,o1'], ['w2,o2', 'w1,o1']]\n"
      "ports: {p: 'w1,o1'}\n");
  ExtractedNetlist rr = tessik_netlist::remove_twoports(ring, RemoveTwoportsFilter::all());
  EXPECT_TRUE(rr.nets.empty() && rr.ports.empty() && rr.instances.empty());
  // Duplicated pairs are emitted once; a self-net of a kept port is kept.
  ExtractedNetlist dup = extracted(
      "instances: {A: m, w: s}\nnets: [['A,o1', 'w,o1'], ['w,o2', 'A,o1'], ['A,o2', 'A,o3'],"
      " ['A,o3', 'A,o2']]\n");
  EXPECT_EQ(tessik_netlist::remove_twoports(dup, RemoveTwoportsFilter::all()).nets,
            (std::vector<Net>{Net{{"A", "o1"}, {"A", "o1"}}, Net{{"A", "o2"}, {"A", "o3"}}}));
}

// About three ends in four use port o0 or o1, so many instances end up with exactly two used
// ports. About one in ten is "ghost".
TEST(RemoveTwoports, MatchesTheReferenceAlgorithmOnRandomNetlists) {
  std::mt19937 rng(777);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    ExtractedNetlist n;
    const size_t insts = 1 + pick(12);
    for (size_t i = 0; i < insts; ++i)
      n.instances.insert_or_assign("i" + std::to_string(i), pick(3) ? "straight" : "mmi");
    auto end = [&]() {
      return InstancePort{pick(10) ? "i" + std::to_string(pick(insts)) : "ghost",
                          "o" + std::to_string(pick(pick(4) ? 2 : 4))};
    };
    for (size_t k = pick(3 * insts); k > 0; --k) n.nets.push_back(Net{end(), end()});
    for (size_t k = pick(4); k > 0; --k) n.ports.insert_or_assign("P" + std::to_string(k), end());
    for (const RemoveTwoportsFilter& f :
         {RemoveTwoportsFilter::all(), RemoveTwoportsFilter::only({"straight"})}) {
      ASSERT_EQ(tessik_netlist::remove_twoports(n, f), reference_remove_twoports(n, f))
          << "round " << round << "\n"
          << n.to_yaml().value();
    }
  }
}

// w is a two-port, so the A,o1 connection and w's net merge into A,o1-pads<1.0>,e1. Each element
// of gone uses only a and b, so every element goes, and gone's instance and placement go with it.
// pads<1.0> uses one port, so pads survives with its array and placement. Settings and name are
// kept.
TEST(SimplifyPlNetlist, KeepsSettingsPlacementsAndSurvivingArrays) {
  RecursiveNetlist s = schematic(
      "top:\n"
      "  instances:\n"
      "    A: {component: mmi, settings: {w: 1}}\n"
      "    w: {component: straight, settings: {length: 5}}\n"
      "    pads: {component: pad, array: [2, 1]}\n"
      "    gone: {component: pad, array: [2, 1]}\n"
      "  connections: {'A,o1': 'w,o1'}\n"
      "  nets: [['w,o2', 'pads<1.0>,e1'], ['A,o2', 'A,o3'], ['gone<0.0>,a', 'gone<1.0>,a'],"
      " ['gone<0.0>,b', 'gone<1.0>,b']]\n"
      "  placements: {A: {x: 1}, w: {x: 2}, pads: {x: 3}, gone: {x: 4}}\n"
      "  name: chip\n"
      "sub:\n  instances: {q: straight}\n");
  Netlist simplified =
      tessik_netlist::simplify_pl_netlist(s.at("top"), RemoveTwoportsFilter::all());
  EXPECT_EQ(pl_netlist::netlist_to_yaml(simplified).value(),
            "instances:\n  A:\n    component: mmi\n    settings:\n      w: 1\n"
            "  pads:\n    component: pad\n    settings: {}\n    array:\n      columns: 2\n"
            "      rows: 1\n      column_pitch: 0.0\n      row_pitch: 0.0\n"
            "nets:\n- p1: A,o1\n  p2: pads<1.0>,e1\n- p1: A,o2\n  p2: A,o3\n"
            "ports: {}\nplacements:\n  A:\n    x: 1\n  pads:\n    x: 3\nname: chip\n");
  // simplify_recursive_netlist simplifies every netlist in the schematic, keeping top first.
  RecursiveNetlist all = tessik_netlist::simplify_recursive_netlist(s, RemoveTwoportsFilter::all());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin()->first, "top");
  EXPECT_EQ(all.at("top"), simplified);
  // q appears in no net and has no used ports, so it is never a two-port.
  EXPECT_EQ(all.at("sub").instances.size(), 1u);  // unreferenced: never removed
}
