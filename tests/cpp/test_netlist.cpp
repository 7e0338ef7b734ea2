// The tessik-netlist record, terminal references, and the
// conversions between the two netlist models.
#include <gtest/gtest.h>

#include <unordered_set>

#include "netlist/convert.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

using pl_netlist::Instance;
using pl_netlist::InstancePort;
using pl_netlist::Net;
using pl_netlist::Netlist;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::InstancePortRef;

namespace {

Netlist yaml(const std::string& text) {
  auto r = pl_netlist::netlist_from_yaml(text);
  EXPECT_TRUE(r.ok()) << r.error().text;
  return r.ok() ? std::move(r).value() : Netlist{};
}

}  // namespace

// An empty record writes as "{}" in both YAML and JSON. Each member appears only once it holds
// something, and the members are written in the order instances, nets, ports. Re-assigning an
// existing key keeps the key's first position but takes the new value, so "o1" still comes before
// "o2" and carries m1,o3.
TEST(ExtractedNetlist, WritesOnlyNonEmptyMembersInOrder) {
  ExtractedNetlist n;
  EXPECT_EQ(n.to_yaml().value(), "{}\n");
  EXPECT_EQ(n.to_json().value(), "{}");
  n.instances.insert_or_assign("m1", "mmi");
  EXPECT_EQ(n.to_yaml().value(), "instances:\n  m1: mmi\n");
  n.ports.insert_or_assign("o1", InstancePort{"m1", "o1"});
  n.ports.insert_or_assign("o2", InstancePort{"m1", "o2"});
  n.ports.insert_or_assign("o1", InstancePort{"m1", "o3"});  // first position, last value
  // A default InstancePort writes as a lone comma. The YAML output quotes it, and the JSON output
  // writes it as the string ",".
  n.nets.push_back(Net{{"m1", "o2"}, {}});
  EXPECT_EQ(n.to_yaml().value(),
            "instances:\n  m1: mmi\nnets:\n- p1: m1,o2\n  p2: ','\nports:\n  o1: m1,o3\n"
            "  o2: m1,o2\n");
  EXPECT_EQ(n.to_json().value(),
            "{\n  \"instances\": {\n    \"m1\": \"mmi\"\n  },\n  \"nets\": [\n    {\n"
            "      \"p1\": \"m1,o2\",\n      \"p2\": \",\"\n    }\n  ],\n  \"ports\": {\n"
            "    \"o1\": \"m1,o3\",\n    \"o2\": \"m1,o2\"\n  }\n}");
  // An empty p2 reads back equal, from either text.
  EXPECT_EQ(ExtractedNetlist::from_yaml(n.to_yaml().value()).value(), n);
  // The pretty and compact JSON forms must both read back to the same record.
  EXPECT_EQ(ExtractedNetlist::from_json(n.to_json().value()).value(), n);
  EXPECT_EQ(ExtractedNetlist::from_json(n.to_json_compact().value()).value(), n);
}

// Keys the record does not know are ignored. A hierarchical document such as "top: {...}"
// therefore reads as an empty record rather than failing.
TEST(ExtractedNetlist, ReadingRules) {
  EXPECT_EQ(ExtractedNetlist::from_yaml("{}").value(), ExtractedNetlist{});
  EXPECT_EQ(ExtractedNetlist::from_yaml("top: {instances: {a: {component: b}}}").value(),
            ExtractedNetlist{});
  // A JSON array is read as the members in order, here instances and then nets. A net may be given
  // as a two-element list of "instance,port" texts.
  auto list = ExtractedNetlist::from_json(R"([{"a": "b"}, [["a,o1", "a,o2"]]])");
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_EQ(list->instances.at("a"), "b");
  EXPECT_EQ(list->nets.size(), 1u);
  // Each malformed YAML text must fail with exactly this message, including its line and column.
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"instances: {a: {component: b}}\n",
       "invalid type: map, expected a string at line 1 column 16"},
      {"instances: {}\ninstances: {}\n", "duplicate field `instances` at line 2 column 1"},
      {"- 1\n", "invalid type: integer `1`, expected a map at line 1 column 3"},
      {"5\n", "invalid type: integer `5`, expected struct ExtractedNetlist at line 1 column 1"},
      {"ports: {o1: x}\n",
       "Invalid InstancePort format: 'x' (expected 'instance,port') at line 1 column 13"},
  };
  for (const auto& b : bad) {
    auto r = ExtractedNetlist::from_yaml(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().text, b.message);
  }
  // JSON errors are checked without a position suffix.
  EXPECT_EQ(ExtractedNetlist::from_json("\"x\"").error().text,
            "invalid type: string \"x\", expected struct ExtractedNetlist");
}

// A group of one port is a single reference, equal to a plain InstancePort. A group of two or more
// is a multiple reference, written with braces.
TEST(InstancePortRef, FromGroupDisplayEqualityAndHash) {
  InstancePortRef single = InstancePortRef::from_group("mmi1", {"o2"});
  InstancePortRef multiple = InstancePortRef::from_group("mmi1", {"o2", "o3"});
  InstancePortRef other = InstancePortRef(InstancePort{"mmi1", "o3"});
  EXPECT_TRUE(single.is_single());
  EXPECT_TRUE(multiple.is_multiple());
  EXPECT_EQ(single.to_string(), "mmi1,o2");
  EXPECT_EQ(multiple.to_string(), "mmi1,{o2,o3}");
  EXPECT_NE(single, multiple);
  EXPECT_NE(multiple, other);
  EXPECT_NE(single, other);
  EXPECT_EQ(single, InstancePortRef(InstancePort{"mmi1", "o2"}));
  // The fourth element equals `single`, so the set keeps three. This only holds if the hash agrees
  // with equality.
  std::unordered_set<InstancePortRef> set{single, multiple, other,
                                          InstancePortRef::from_group("mmi1", {"o2"})};
  EXPECT_EQ(set.size(), 3u);
  // No ports: an empty group, not a failure.
  const InstancePortRef none = InstancePortRef::from_group("x", {});
  // A group with no ports is still a multiple reference and writes as "x,{}".
  EXPECT_TRUE(none.is_multiple());
  EXPECT_EQ(none.to_string(), "x,{}");
}

// An array instance expands to name<column.row>, with columns in the outer loop. Here columns 2
// and rows 3 give six names, a<0.0> through a<1.2>. A 1x1 array and an array with zero columns
// both keep their plain name, and the expansion follows the map's order.
TEST(Convert, ExpandInstances) {
  Netlist n = yaml(
      "instances:\n"
      "  a: {component: pad, array: {columns: 2, rows: 3}}\n"
      "  one: {component: c, array: [1, 1]}\n"
      "  zero: {component: c, array: {columns: 0, rows: 5}}\n"
      "  b: s\n");
  auto expanded = tessik_netlist::expand_instances(n.instances);
  std::vector<std::string> names;
  for (const auto& [name, component] : expanded) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a<0.0>", "a<0.1>", "a<0.2>", "a<1.0>", "a<1.1>",
                                             "a<1.2>", "one", "zero", "b"}));
  EXPECT_EQ(expanded.at("a<1.2>"), "pad");
  // A name produced twice keeps its first position and the later component.
  Netlist clash = yaml("instances:\n  x<0.0>: first\n  x: {component: second, array: [1, 2]}\n");
  auto c = tessik_netlist::expand_instances(clash.instances);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c.begin()->first, "x<0.0>");
  EXPECT_EQ(c.begin()->second, "second");
}

// The converted nets come in a fixed order: first connections, then explicit nets, then each
// route's links. Ports are copied unchanged. Settings, placements, routing details and the name
// are not carried into the extracted record.
TEST(Convert, NetsInConnectionNetRouteOrderAndBack) {
  Netlist n = yaml(
      "instances: {a: s, b: {component: s, settings: {l: 1}}, c: s, d: s}\n"
      "connections: {'a,o1': 'b,o1'}\n"
      "nets: [{p1: 'b,o2', p2: 'c,o1'}]\n"
      "routes:\n  r: {links: {'c,o2': 'd,o1', 'c,o3': 'd,o2'}, routing_strategy: x,"
      " settings: {w: 1}}\n"
      "ports: {in: 'a,o2'}\nplacements: {a: {x: 1}}\nname: chip\n");
  ExtractedNetlist e = tessik_netlist::extracted_from_netlist(n);
  std::vector<Net> expected{Net{{"a", "o1"}, {"b", "o1"}}, Net{{"b", "o2"}, {"c", "o1"}},
                            Net{{"c", "o2"}, {"d", "o1"}}, Net{{"c", "o3"}, {"d", "o2"}}};
  EXPECT_EQ(e.nets, expected);
  EXPECT_EQ(e.ports.at("in"), (InstancePort{"a", "o2"}));
  // The rvalue overload must give the same result as the copying one.
  EXPECT_EQ(tessik_netlist::extracted_from_netlist(Netlist(n)), e);  // the consuming form
  // And back: settings, placements, routes and extra keys are gone.
  Netlist back = tessik_netlist::netlist_from_extracted(std::move(e));
  // Converting back gives each instance its component and an empty settings map. Nets become p1/p2
  // maps.
  EXPECT_EQ(pl_netlist::netlist_to_yaml(back).value(),
            "instances:\n  a:\n    component: s\n    settings: {}\n  b:\n    component: s\n"
            "    settings: {}\n  c:\n    component: s\n    settings: {}\n  d:\n    component: s\n"
            "    settings: {}\n"
            "nets:\n- p1: a,o1\n  p2: b,o1\n- p1: b,o2\n  p2: c,o1\n- p1: c,o2\n  p2: d,o1\n"
            "- p1: c,o3\n  p2: d,o2\nports:\n  in: a,o2\n");
  // The tessik-netlist text reads as the same flat Parlet netlist.
  ExtractedNetlist again = tessik_netlist::extracted_from_netlist(n);
  // The extracted record's YAML, parsed by the Parlet reader, must equal the direct conversion
  // back.
  Netlist parsed = yaml(again.to_yaml().value());
  EXPECT_EQ(parsed, tessik_netlist::netlist_from_extracted(std::move(again)));
}

// Each flat name is split on "~" and walked down the schematic from the given top. When the path
// ends at an instance, its settings and virtual flag are copied onto the flat entry.
TEST(Convert, PatchSettingsFollowsTheHierarchy) {
  auto schematic = pl_netlist::schematic_from_yaml(
      "top:\n  instances: {s1: sub, k: {component: c, settings: {t: 1}}}\n"
      "sub:\n  instances:\n    m1: {component: mmi, settings: {length: 10}, virtual: true}\n"
      "    m2: {component: mmi, settings: {length: 20}}\n");
  ASSERT_TRUE(schematic.ok()) << schematic.error().text;
  // Every flat entry starts with component "c" and no settings, so any change here comes from the
  // patch.
  tessik_netlist::InstanceMap flat;
  // Neighbours share a directory (s1~, k~) or change it, hit or miss.
  for (const char* name : {"s1~m1", "s1~m2", "k", "s1~zz", "k~m1", "k~m2", "arr<0.1>", "s1~m1~x"}) {
    flat.insert_or_assign(name, Instance{"c", {}, {}, false});
  }
  tessik_netlist::InstanceMap untouched = flat;
  // An unknown top leaves the map untouched.
  tessik_netlist::patch_settings(flat, *schematic, "missing");
  EXPECT_EQ(flat, untouched);
  tessik_netlist::patch_settings(flat, *schematic, "top");
  EXPECT_EQ(flat.at("s1~m1").settings.at("length"), pl_netlist::Value(uint64_t{10}));
  EXPECT_TRUE(flat.at("s1~m1").virtual_);
  EXPECT_EQ(flat.at("s1~m1").component, "c");  // only settings and the flag are copied
  EXPECT_EQ(flat.at("s1~m2").settings.at("length"), pl_netlist::Value(uint64_t{20}));
  // "k" resolves to the top-level instance k and gets its single setting t.
  EXPECT_EQ(flat.at("k").settings.size(), 1u);
  // These paths do not resolve. s1~zz names no instance in sub. k~m1 and k~m2 go through k, whose
  // component is not a netlist. arr<0.1> is not in top. s1~m1~x goes below the leaf m1.
  for (const char* name : {"s1~zz", "k~m1", "k~m2", "arr<0.1>", "s1~m1~x"}) {
    EXPECT_EQ(flat.at(name), untouched.at(name)) << name;
  }
}
