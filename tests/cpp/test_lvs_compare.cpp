// Layout tracing through routing pieces and the raw comparison.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/lvs/compare.h"
#include "lvs_fixtures.h"

namespace lvs = tessik_core::lvs;
using lvs::InstanceError;
using lvs::LvsResult;
using lvs::NetError;
using lvs::OpenError;
using lvs::PortError;
using pl_netlist::InstancePort;
using tessik_core::netlist::types::ExtractionResult;
using tessik_netlist::ExtractedNetlist;

namespace {

InstancePort ip(const std::string& text) {
  const auto comma = text.find(',');
  return {text.substr(0, comma), text.substr(comma + 1)};
}

// A netlist from "name:component" instances, "a,p-b,q" nets and
// "port=instance,p" top-level ports.
ExtractedNetlist netlist(const std::vector<std::string>& instances,
                         const std::vector<std::string>& nets,
                         const std::vector<std::string>& ports = {}) {
  ExtractedNetlist n;
  for (const auto& i : instances) {
    const auto colon = i.find(':');
    n.instances[i.substr(0, colon)] = i.substr(colon + 1);
  }
  for (const auto& net : nets) {
    const auto dash = net.find('-');
    n.nets.push_back({ip(net.substr(0, dash)), ip(net.substr(dash + 1))});
  }
  for (const auto& p : ports) {
    const auto eq = p.find('=');
    n.ports[p.substr(0, eq)] = ip(p.substr(eq + 1));
  }
  return n;
}

const tessik_core::gds::ComponentPorts kPorts = {
    {"straight", {"o1", "o2"}}, {"ring", {"o1", "o2"}}, {"mmi", {"o1", "o2", "o3"}}};

// The comparison of the layout's nets as records; where every net end names
// an instance of the table, the compact form must give the same result.
LvsResult compare(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                  const std::vector<std::string>& open = {}) {
  ExtractionResult r;
  r.netlist = layout;
  for (const auto& p : open) r.open_ports.push_back(ip(p));
  LvsResult records = lvs::compare_with_opens(schematic, r, r.open_ports, kPorts);
  const bool tabled = std::all_of(layout.nets.begin(), layout.nets.end(), [&](const auto& n) {
    return layout.instances.count(n.p1.instance) && layout.instances.count(n.p2.instance);
  });
  if (tabled && !layout.nets.empty()) {
    const ExtractionResult c = tessik_test::compact(r);
    EXPECT_EQ(lvs::compare_with_opens(schematic, c, c.open_ports, kPorts), records);
  }
  return records;
}

NetError net_error(NetError::Kind kind, const std::string& a, const std::string& b) {
  return {kind, {ip(a), ip(b)}};
}
NetError missing_in_layout(const std::string& a, const std::string& b) {
  return net_error(NetError::Kind::MissingInLayout, a, b);
}
NetError missing_in_schematic(const std::string& a, const std::string& b) {
  return net_error(NetError::Kind::MissingInSchematic, a, b);
}

LvsResult failed(std::vector<InstanceError> instances, std::vector<NetError> nets,
                 std::vector<PortError> ports = {}, std::vector<OpenError> opens = {}) {
  return {std::move(instances), std::move(nets), std::move(ports), std::move(opens), {}, false};
}

// Two rings joined u1,o2 - u2,o1 in the schematic.
const ExtractedNetlist kTwoRings = netlist({"u1:ring", "u2:ring"}, {"u1,o2-u2,o1"});

}  // namespace

TEST(LvsCompare, TraversabilityNeedsTwoPortsAndNoSchematicName) {
  const auto layout = netlist({"s:straight", "m:mmi", "u1:ring", "d:device", "e:device"},
                              {"s,o1-m,o1", "d,a-d,b", "e,a-s,o2"});
  const auto schematic = netlist({"u1:ring"}, {});
  const lvs::ConnectivityGraph g(layout, kPorts, schematic);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"s", true},    // two ports from its component
      {"m", false},   // three
      {"u1", false},  // two, but a schematic instance
      {"d", true},    // unknown component: two distinct connected ports
      {"e", false},   // unknown component, one connected port
      {"zz", false},  // unknown instance
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(g.is_traversable(name), want) << name;

  // Without any port count nothing is traversable.
  const auto bare = netlist({"d:device"}, {});
  EXPECT_FALSE(lvs::ConnectivityGraph(bare, {}, schematic).is_traversable("d"));
}

TEST(LvsCompare, TracePaths) {
  const auto layout =
      netlist({"u1:ring", "u2:ring", "s1:straight", "s2:straight", "s3:straight", "s4:straight",
               "t:straight", "a:straight", "b:straight"},
              {"u1,o2-s1,o1", "s1,o2-s2,o1", "s2,o2-u2,o1",  // u1 - s1 - s2 - u2
               "u1,o1-s3,o1",  // s3,o2 is only a top-level port: the route stops in s3
               "u2,o2-t,o2",   // t connected on one side
               // a's nets name three of its ports: a loop a - b - a.
               "u1,o3-a,o2", "a,o1-b,o1", "b,o2-a,o3"},
              {"out=s3,o2"});
  const auto schematic = netlist({"u1:ring", "u2:ring"}, {});
  const lvs::ConnectivityGraph g(layout, kPorts, schematic);
  using End = std::optional<lvs::TraceEnd>;
  const std::vector<std::tuple<std::string, std::string, End>> cases = {
      {"u1", "o2", lvs::TraceEnd{ip("u2,o1"), {"s1", "s2"}}},
      {"u2", "o1", lvs::TraceEnd{ip("u1,o2"), {"s2", "s1"}}},
      {"u1", "o1", lvs::TraceEnd{ip("s3,o1"), {"s3"}}},     // ends at the piece's entry
      {"u2", "o2", std::nullopt},                           // into a one-sided piece
      {"u1", "o3", lvs::TraceEnd{ip("b,o1"), {"a", "b"}}},  // closes the loop at b,o1
      {"u1", "o9", std::nullopt},                           // no partner
      {"s1", "o1", lvs::TraceEnd{ip("u1,o2"), {}}},         // the partner is not a piece
  };
  for (const auto& [instance, port, want] : cases) {
    EXPECT_EQ(g.trace_path(instance, port), want) << instance << "," << port;
  }
}

TEST(LvsCompare, LongRoutesNeedNoDeepStack) {
  constexpr int kPieces = 100000;
  ExtractedNetlist layout;
  layout.instances["u1"] = "ring";
  layout.instances["u2"] = "ring";
  std::string prev = "u1,o2";
  for (int i = 0; i < kPieces; ++i) {
    const std::string s = "s" + std::to_string(i);
    layout.instances[s] = "straight";
    layout.nets.push_back({ip(prev), {s, "o1"}});
    prev = s + ",o2";
  }
  layout.nets.push_back({ip(prev), ip("u2,o1")});
  EXPECT_EQ(compare(kTwoRings, layout), LvsResult{});
}

TEST(LvsCompare, RoutingPieceOnlyInLayout) {
  const auto layout =
      netlist({"u1:ring", "u2:ring", "s1:straight"}, {"u1,o2-s1,o1", "s1,o2-u2,o1"});
  EXPECT_EQ(compare(kTwoRings, layout), LvsResult{});

  // Named in the schematic as well, s1 is a device: the trace stops at it.
  auto schematic = kTwoRings;
  schematic.instances["s1"] = "straight";
  EXPECT_EQ(compare(schematic, layout),
            failed({}, {missing_in_layout("u1,o2", "u2,o1"), missing_in_schematic("s1,o1", "u1,o2"),
                        missing_in_schematic("s1,o2", "u2,o1")}));
}

TEST(LvsCompare, OneSidedRoutingPiece) {
  const auto layout = netlist({"u1:ring", "u2:ring", "s1:straight"}, {"u1,o2-s1,o1"});
  EXPECT_EQ(
      compare(kTwoRings, layout, {"s1,o2", "u2,o1"}),
      failed({}, {missing_in_layout("u1,o2", "u2,o1")}, {}, {{{ip("s1,o2")}}, {{ip("u2,o1")}}}));
}

TEST(LvsCompare, InstanceDifferences) {
  const auto schematic = netlist({"u1:ring", "u2:ring", "u3:mmi"}, {"u1,o2-u2,o1", "u2,o2-u3,o1"});
  // u2 missing, u3 of another component, x an extra device, r a lone
  // two-port piece (not an instance error).
  const auto layout = netlist({"u1:ring", "u3:mmi2", "x:gc", "r:straight"}, {});
  EXPECT_EQ(compare(schematic, layout),
            failed({{InstanceError::MissingInLayout{"u2", "ring"}},
                    {InstanceError::ComponentMismatch{"u3", "mmi", "mmi2"}},
                    {InstanceError::MissingInSchematic{"x", "gc"}}},
                   {}));

  // An empty layout misses every schematic instance and reports no net.
  EXPECT_EQ(compare(schematic, {}), failed({{InstanceError::MissingInLayout{"u1", "ring"}},
                                            {InstanceError::MissingInLayout{"u2", "ring"}},
                                            {InstanceError::MissingInLayout{"u3", "mmi"}}},
                                           {}));
}

TEST(LvsCompare, InstancesFoundInAnyLayoutOrder) {
  // The schematic lists c first, though the layout puts it after the
  // others; b lies past a run of routing pieces; one net names x, which the
  // layout has and the schematic's instances lack, and which the layout
  // joins by another port.
  const auto schematic = netlist({"c:ring", "a:ring", "b:ring"}, {"a,o2-b,o1", "c,o2-x,o1"});
  std::vector<std::string> instances = {"a:ring"};
  std::vector<std::string> nets = {"a,o2-s0,o1"};
  for (int k = 0; k < 10; ++k) {
    instances.push_back("s" + std::to_string(k) + ":straight");
    const std::string next = k < 9 ? "s" + std::to_string(k + 1) : "b";
    nets.push_back("s" + std::to_string(k) + ",o2-" + next + ",o1");
  }
  instances.insert(instances.end(), {"b:ring", "c:ring", "x:gc"});
  nets.push_back("c,o2-x,o2");
  EXPECT_EQ(compare(schematic, netlist(instances, nets)),
            failed({{InstanceError::MissingInSchematic{"x", "gc"}}},
                   {missing_in_layout("c,o2", "x,o1")}));
}

TEST(LvsCompare, ExtraLayoutConnections) {
  const auto schematic = netlist({"a:mmi", "b:mmi", "c:mmi"}, {"a,o1-b,o1", "b,o1-c,o1"});
  // The layout joins a,o1 to c,o1 through a piece: a schematic connection
  // (a and c share a net through b), though a-b and b-c are missing. It also
  // joins c,o3 to a,o2 twice, reported once with the lesser port first.
  const auto layout = netlist({"a:mmi", "b:mmi", "c:mmi", "s:straight"},
                              {"a,o1-s,o1", "s,o2-c,o1", "c,o3-a,o2", "a,o2-c,o3"});
  EXPECT_EQ(compare(schematic, layout),
            failed({}, {missing_in_layout("a,o1", "b,o1"), missing_in_layout("b,o1", "c,o1"),
                        missing_in_schematic("a,o2", "c,o3")}));
}

TEST(LvsCompare, TopLevelPorts) {
  const auto schematic = netlist({"u1:ring"}, {}, {"o1=u1,o1", "o2=u1,o2", "o3=u1,o3"});
  const auto layout = netlist({"u1:ring"}, {}, {"o4=u1,o4", "o1=u1,o2", "o3=u1,o3"});
  EXPECT_EQ(compare(schematic, layout),
            failed({}, {},
                   {{PortError::Mismatch{"o1", ip("u1,o1"), ip("u1,o2")}},
                    {PortError::MissingInLayout{"o2", ip("u1,o2")}},
                    {PortError::MissingInSchematic{"o4", ip("u1,o4")}}}));
}

TEST(LvsCompare, IdenticalNetlistsPass) {
  const auto same = netlist({"u1:ring", "u2:mmi"}, {"u1,o2-u2,o1", "u2,o2-u1,o1"}, {"in=u2,o3"});
  const LvsResult r = compare(same, same);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r, LvsResult{});
  // Open ports are reported one by one and fail the result.
  EXPECT_EQ(compare(same, same, {"u1,o3"}), failed({}, {}, {}, {{{ip("u1,o3")}}}));
}
