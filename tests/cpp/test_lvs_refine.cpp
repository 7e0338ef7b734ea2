// LVS result refinement: the four passes on small hand-built results.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/extract/types.h"
#include "core/lvs/result.h"
#include "lvs_fixtures.h"

namespace {

using pl_netlist::InstancePort;
using tessik_core::lvs::EquivalentGroups;
using tessik_core::lvs::LvsResult;
using tessik_core::lvs::NetError;
using tessik_core::lvs::OpenError;
using tessik_core::lvs::ShortError;
using tessik_core::netlist::types::ExtractionResult;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::InstancePortRef;
using tessik_netlist::InstancePorts;
using Kind = NetError::Kind;

// "inst,port"
InstancePort P(const std::string& text) {
  // The text is split at the first comma. Without one, find gives npos, so the instance is the
  // whole text and npos + 1 wraps to 0, making the port the whole text as well.
  const auto comma = text.find(',');
  return {text.substr(0, comma), text.substr(comma + 1)};
}

NetError net(Kind kind, std::vector<InstancePortRef> ports) { return {kind, std::move(ports)}; }
// L builds a connection missing in the layout, S one missing in the schematic. Both take two
// "inst,port" strings.
NetError L(const std::string& a, const std::string& b) {
  return net(Kind::MissingInLayout, {P(a), P(b)});
}
NetError S(const std::string& a, const std::string& b) {
  return net(Kind::MissingInSchematic, {P(a), P(b)});
}
// A single reference stands for several ports of one instance. This is the form the merge pass
// writes for equivalent ports.
InstancePortRef Multi(const std::string& instance, std::vector<std::string> ports) {
  return InstancePorts{instance, std::move(ports)};
}
// All the given ports go into one OpenError, in order.
OpenError open(std::vector<std::string> ports) {
  OpenError e;
  for (const auto& p : ports) e.instance_ports.push_back(P(p));
  return e;
}

ExtractedNetlist netlist(std::vector<std::pair<std::string, std::string>> instances,
                         std::vector<std::pair<std::string, std::string>> nets = {}) {
  ExtractedNetlist n;
  // Instances keep the given insertion order. Each net pair becomes one two-ended net.
  for (auto& [name, component] : instances) n.instances.insert({name, component});
  for (auto& [a, b] : nets) n.nets.push_back({P(a), P(b)});
  return n;
}

ExtractionResult extraction(ExtractedNetlist n) {
  // Only the netlist is set. Origins, port positions and net rows stay empty.
  ExtractionResult r;
  r.netlist = std::move(n);
  return r;
}

LvsResult result(std::vector<NetError> nets, std::vector<OpenError> opens = {},
                 std::vector<ShortError> shorts = {}) {
  LvsResult r;
  r.net_errors = std::move(nets);
  r.open_errors = std::move(opens);
  r.short_errors = std::move(shorts);
  // ok is derived the same way the passes derive it, so a test can check that ok follows the error
  // lists after each pass.
  r.ok = r.all_empty();
  return r;
}

// For any mmi instance, ports o2 and o3 are interchangeable.
const EquivalentGroups kMmi = {{"mmi", {"o2", "o3"}}};

// ---------------------------------------------------------------------------
// filter_equivalent_ports

struct OpenCase {
  const char* name;
  std::vector<OpenError> opens;
  // These are the layout's connections for the case, as "inst,port" pairs.
  std::vector<std::pair<std::string, std::string>> layout_nets;
  // These are the open errors expected after filtering. An empty list also means ok must become
  // true.
  std::vector<OpenError> expected;
};

TEST(LvsFilterEquivalentPorts, OpenPorts) {
  const std::vector<OpenCase> cases = {
      {"twin connected forgives the open port", {open({"m1,o2"})}, {{"m1,o3", "u1,o1"}}, {}},
      {"both twins open give one error in group order",
       {open({"m1,o3"}), open({"m1,o2"})},
       {},
       {open({"m1,o2", "m1,o3"})}},
      {"ports outside any group stay, before the merged ones",
       {open({"m1,o2"}), open({"m1,o1"}), open({"m1,o3"})},
       {},
       {open({"m1,o1"}), open({"m1,o2", "m1,o3"})}},
      {"an instance unknown to the layout stays", {open({"zz,o2"})}, {}, {open({"zz,o2"})}},
      {"another instance of the component is its own key",
       {open({"m1,o2"}), open({"m2,o3"})},
       {{"m1,o3", "u1,o1"}},
       {open({"m2,o3"})}},
      {"ungrouped ports of a consumed error stay open",
       {open({"m1,o1", "m1,o2"})},
       {{"m1,o3", "u1,o1"}},
       {open({"m1,o1"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case shares two mmi instances and one wg. Only the layout nets and open errors vary.
    auto ex = extraction(netlist({{"m1", "mmi"}, {"m2", "mmi"}, {"u1", "wg"}}, c.layout_nets));
    // The nets as records and in the compact form the LVS run extracts.
    for (const ExtractionResult& form : {ex, tessik_test::compact(ex)}) {
      LvsResult r = result({}, c.opens);
      // An empty schematic is passed, so only the layout's connections decide what is forgiven.
      r.filter_equivalent_ports(kMmi, ExtractedNetlist{}, form);
      EXPECT_EQ(r.open_errors, c.expected);
      EXPECT_EQ(r.ok, c.expected.empty());
    }
  }
}

TEST(LvsFilterEquivalentPorts, TwinExposedAtTheTopForgivesOpenPorts) {
  // m1,o3 is the chip's port "out": not open, so its twin's open port goes.
  auto ex = extraction(netlist({{"m1", "mmi"}, {"m2", "mmi"}}));
  // A port exposed at the top counts as connected, just like a port on a net.
  ex.netlist.ports.insert({"out", P("m1,o3")});
  LvsResult r = result({}, {open({"m1,o2"}), open({"m2,o2"})});
  r.filter_equivalent_ports(kMmi, ExtractedNetlist{}, ex);
  EXPECT_EQ(r.open_errors, std::vector<OpenError>{open({"m2,o2"})});
}

TEST(LvsFilterEquivalentPorts, MissingConnectionMadeOnTwinIsForgiven) {
  // Schematic u1,o1-m1,o2; the layout joins u1,o1-m1,o3 instead.
  auto ex = extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}}, {{"u1,o1", "m1,o3"}}));
  for (const ExtractionResult& form : {ex, tessik_test::compact(ex)}) {
    // u1,o1 to m1,o2 is missing, but the layout makes u1,o1 to m1,o3 on o2's twin, so that error
    // goes. The extra connection itself stays reported.
    LvsResult r = result({L("u1,o1", "m1,o2"), S("m1,o3", "u1,o1")});
    r.filter_equivalent_ports(kMmi, ExtractedNetlist{}, form);
    EXPECT_EQ(r.net_errors, std::vector<NetError>{S("m1,o3", "u1,o1")});
    EXPECT_FALSE(r.ok);
  }

  // The extra connection alone (no layout net) also counts as made.
  auto bare = extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}}));
  // The layout has no nets here. The reported extra connection alone shows that the twin is
  // connected.
  LvsResult r2 = result({L("u1,o1", "m1,o2"), S("u1,o1", "m1,o3")});
  r2.filter_equivalent_ports(kMmi, ExtractedNetlist{}, bare);
  EXPECT_EQ(r2.net_errors, std::vector<NetError>{S("u1,o1", "m1,o3")});
}

TEST(LvsFilterEquivalentPorts, ConnectionsThatDoNotCoverStay) {
  auto ex = extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}, {"u2", "wg"}},
                               {{"u2,o1", "m1,o3"}, {"u1,o1", "m1,o1"}}));
  // Each error fails a different condition: the twin's partner differs, no group applies, or the
  // error has three ports.
  const std::vector<NetError> errors = {
      L("u1,o1", "m1,o2"),  // twin o3 goes to u2, not u1
      L("u1,o1", "u2,o2"),  // no group
      net(Kind::MissingInLayout, {P("u1,o1"), P("m1,o2"), P("m1,o3")}),  // not two-port
  };
  LvsResult r = result(errors);
  r.filter_equivalent_ports(kMmi, ExtractedNetlist{}, ex);
  EXPECT_EQ(r.net_errors, errors);

  // A layout net equal to a reported missing pair is not taken as the layout's.
  auto same =
      extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}}, {{"u1,o1", "m1,o2"}, {"m1,o1", "u1,o2"}}));
  LvsResult r2 = result({L("u1,o1", "m1,o2")});
  r2.filter_equivalent_ports(kMmi, ExtractedNetlist{}, same);
  // The missing pair remains, because a layout net matching it exactly is not used as proof.
  EXPECT_EQ(r2.net_errors.size(), 1u);
}

TEST(LvsFilterEquivalentPorts, NoGroupsLeavesResultAlone) {
  auto ex = extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}}, {{"u1,o1", "m1,o3"}}));
  LvsResult r = result({L("u1,o1", "m1,o2")}, {open({"m1,o2"})});
  const LvsResult before = r;
  // With empty groups the whole result, ok included, must compare equal to the copy.
  r.filter_equivalent_ports({}, ExtractedNetlist{}, ex);
  EXPECT_EQ(r, before);
}

TEST(LvsFilterEquivalentPorts, RemovingLastErrorSetsOk) {
  auto ex = extraction(netlist({{"m1", "mmi"}, {"u1", "wg"}}, {{"u1,o1", "m1,o3"}}));
  LvsResult r = result({L("u1,o1", "m1,o2")}, {open({"m1,o2"})});
  ASSERT_FALSE(r.ok);
  // The only net error and the only open error are both forgiven through o3's connection.
  r.filter_equivalent_ports(kMmi, ExtractedNetlist{}, ex);
  EXPECT_TRUE(r.all_empty());
  EXPECT_TRUE(r.ok);
}

// ---------------------------------------------------------------------------
// filter_schematic_shorts

ShortError short_between(std::string c1, std::string c2, std::vector<std::string> p1,
                         std::vector<std::string> p2) {
  ShortError s;
  s.chain1 = std::move(c1);
  s.chain2 = std::move(c2);
  for (const auto& p : p1) s.chain1_ports.push_back(P(p));
  for (const auto& p : p2) s.chain2_ports.push_back(P(p));
  // The overlap polygon is carried along unchanged; no test here reads it.
  s.overlap_polygons = {{{0, 0}, {1, 0}, {1, 1}}};
  return s;
}

// The schematic joins only u1,o1 with u2,o1. m1 is the mmi whose o2 and o3 form a group.
const ExtractedNetlist kSchematic =
    netlist({{"u1", "wg"}, {"u2", "wg"}, {"u3", "wg"}, {"m1", "mmi"}}, {{"u1,o1", "u2,o1"}});

TEST(LvsFilterSchematicShorts, ShortTheSchematicExplainsIsRemoved) {
  const std::vector<std::pair<const char*, ShortError>> cases = {
      {"schematic joins the ports", short_between("A", "B", {"u1,o1"}, {"u2,o1"})},
      {"schematic joins an equivalent port", short_between("A", "B", {"u3,o1"}, {"m1,o3"})},
      {"two ports of one instance in one group", short_between("A", "B", {"m1,o2"}, {"m1,o3"})},
  };
  for (const auto& [name, s] : cases) {
    SCOPED_TRACE(name);
    ExtractedNetlist schematic = kSchematic;
    // This adds u3,o1 to m1,o2. The second case's short, against m1,o3, is then explained through
    // o2's twin.
    schematic.nets.push_back({P("u3,o1"), P("m1,o2")});
    LvsResult r = result({}, {}, {s});
    // An explained short also leaves no extra-connection net error, and ok becomes true.
    r.filter_schematic_shorts(schematic, kMmi);
    EXPECT_TRUE(r.short_errors.empty());
    EXPECT_TRUE(r.net_errors.empty());
    EXPECT_TRUE(r.ok);
  }
}

TEST(LvsFilterSchematicShorts, UnexplainedShortStaysAndReportsExtraConnection) {
  // u1,o1 and u3,o1 are not joined in the schematic.
  LvsResult r =
      result({L("u3,o1", "u1,o1"), L("u2,o2", "u3,o2")}, {open({"u3,o1"}), open({"u2,o2"})},
             {short_between("A", "B", {"u1,o1"}, {"u3,o1"})});
  // u1,o1 and u3,o1 are unjoined in the schematic, so the short stays.
  r.filter_schematic_shorts(kSchematic, kMmi);
  EXPECT_EQ(r.short_errors.size(), 1u);
  // The short makes u1,o1-u3,o1, so that missing connection goes; the pair is
  // an extra one instead. The open port on the short goes too.
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{L("u2,o2", "u3,o2"), S("u1,o1", "u3,o1")}));
  EXPECT_EQ(r.open_errors, std::vector<OpenError>{open({"u2,o2"})});
  EXPECT_FALSE(r.ok);
}

TEST(LvsFilterSchematicShorts, ExtraConnectionsAddedOnlyWhenNew) {
  struct Case {
    const char* name;
    std::vector<NetError> before;
    ShortError s;
    std::vector<NetError> after;
  };
  // The cases cover a duplicate in reverse order, an instance the schematic lacks, and a repeated
  // port. Only the last adds an error, and it adds exactly one.
  const std::vector<Case> cases = {
      {"already reported in the other orientation",
       {S("u3,o1", "u1,o1")},
       short_between("A", "B", {"u1,o1"}, {"u3,o1"}),
       {S("u3,o1", "u1,o1")}},
      {"instance not in the schematic", {}, short_between("A", "B", {"u1,o1"}, {"r9,o1"}), {}},
      {"a port listed twice counts once",
       {},
       short_between("A", "B", {"u1,o1"}, {"u3,o1", "u3,o1"}),
       {S("u1,o1", "u3,o1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LvsResult r = result(c.before, {}, {c.s});
    r.filter_schematic_shorts(kSchematic, kMmi);
    EXPECT_EQ(r.net_errors, c.after);
    // The short itself stays in every case, since the schematic explains none of them.
    EXPECT_EQ(r.short_errors.size(), 1u);
  }
}

TEST(LvsFilterSchematicShorts, ChainsJoinedThroughShortsFormOneGroup) {
  // A-B and B-C: ports of A and C are shorted too. Schematic joins u1,o1-u2,o1
  // only, so u3,o1 is extra against both; each short of the group stays.
  LvsResult r = result(
      {L("u2,o1", "u3,o1")}, {},
      {short_between("A", "B", {"u1,o1"}, {}), short_between("C", "B", {"u3,o1"}, {"u2,o1"})});
  // Empty groups make sure the joins come from the short chains alone, not from port equivalence.
  r.filter_schematic_shorts(kSchematic, {});
  EXPECT_EQ(r.short_errors.size(), 2u);
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{S("u1,o1", "u3,o1"), S("u2,o1", "u3,o1")}));
}

TEST(LvsFilterSchematicShorts, ShortWithoutPortsStays) {
  // With no ports on either chain there is nothing to compare. Errors and opens stay untouched,
  // and the whole result must compare equal.
  LvsResult r = result({L("u1,o2", "u2,o2")}, {open({"u1,o2"})}, {short_between("A", "B", {}, {})});
  const LvsResult before = r;
  r.filter_schematic_shorts(kSchematic, kMmi);
  EXPECT_EQ(r, before);
}

TEST(LvsFilterSchematicShorts, NoShortsLeavesResultAlone) {
  LvsResult r = result({L("u1,o2", "u2,o2")}, {open({"u1,o2"})});
  const LvsResult before = r;
  r.filter_schematic_shorts(kSchematic, kMmi);
  EXPECT_EQ(r, before);
}

// ---------------------------------------------------------------------------
// merge_equivalent_port_net_errors

TEST(LvsMergeEquivalentPortNetErrors, ErrorsDifferingByTwinBecomeOne) {
  const ExtractedNetlist schematic = netlist({{"u1", "wg"}, {"m1", "mmi"}});
  const auto ex = extraction(netlist({{"u1", "wg"}, {"m1", "mmi"}}));
  const NetError three = net(Kind::MissingInLayout, {P("a,o1"), P("b,o1"), P("c,o1")});
  // The first and third errors differ only by the twin ports m1,o3 and m1,o2, and merge into one.
  // The lone layout error is still rewritten to name the whole group.
  LvsResult r = result({S("u1,o1", "m1,o3"), three, S("m1,o2", "u1,o1"), L("u1,o2", "m1,o2")});
  // In the expected output, the three-port error stays as it is and leads. Each merged error puts
  // the multi-port reference first.
  r.merge_equivalent_port_net_errors(schematic, ex, kMmi);
  EXPECT_EQ(r.net_errors,
            (std::vector<NetError>{
                three,
                net(Kind::MissingInSchematic, {Multi("m1", {"o2", "o3"}), P("u1,o1")}),
                net(Kind::MissingInLayout, {Multi("m1", {"o2", "o3"}), P("u1,o2")}),
            }));
}

TEST(LvsMergeEquivalentPortNetErrors, ComponentComesFromTheReportingSide) {
  // m1 is an mmi only in the schematic: the layout-side error finds no group.
  const ExtractedNetlist schematic = netlist({{"u1", "wg"}, {"m1", "mmi"}});
  const auto ex = extraction(netlist({{"u1", "wg"}, {"m1", "other"}}));
  // A MissingInLayout connection exists in the schematic and finds mmi there. A MissingInSchematic
  // one looks m1 up in the layout, where it is "other".
  LvsResult r = result({S("u1,o1", "m1,o3"), L("u1,o1", "m1,o3")});
  r.merge_equivalent_port_net_errors(schematic, ex, kMmi);
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{
                              S("u1,o1", "m1,o3"),
                              net(Kind::MissingInLayout, {Multi("m1", {"o2", "o3"}), P("u1,o1")}),
                          }));
}

TEST(LvsMergeEquivalentPortNetErrors, OnePortSidesKeepFirstErrorsReferences) {
  const ExtractedNetlist schematic = netlist({{"u1", "wg"}, {"a", "wg"}});
  const auto ex = extraction(schematic);
  // Same pair twice (either orientation): one error, written as first met.
  LvsResult r = result({L("u1,o1", "a,o1"), L("a,o1", "u1,o1"), S("u1,o1", "a,o1")});
  r.merge_equivalent_port_net_errors(schematic, ex, kMmi);
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{L("u1,o1", "a,o1"), S("u1,o1", "a,o1")}));

  LvsResult untouched = result({L("u1,o1", "a,o1"), L("a,o1", "u1,o1")});
  const LvsResult before = untouched;
  // Without groups the pass changes nothing, so even the reversed duplicate stays.
  untouched.merge_equivalent_port_net_errors(schematic, ex, {});
  EXPECT_EQ(untouched, before);
}

// ---------------------------------------------------------------------------
// merge_into_nets

TEST(LvsMergeIntoNets, SharedPortsJoinPerKind) {
  const NetError three = net(Kind::MissingInLayout, {P("x,o1"), P("y,o1"), P("z,o1")});
  // L errors sharing b,o1 chain into a, b, c. S(b,o1, q,o1) shares b,o1 but is of the other kind,
  // so it stays apart.
  LvsResult r =
      result({L("a,o1", "b,o1"), S("b,o1", "q,o1"), three, L("b,o1", "c,o1"), L("e,o1", "f,o1")});
  r.merge_into_nets();
  EXPECT_EQ(r.net_errors, (std::vector<NetError>{
                              three,
                              net(Kind::MissingInLayout, {P("a,o1"), P("b,o1"), P("c,o1")}),
                              net(Kind::MissingInLayout, {P("e,o1"), P("f,o1")}),
                              S("b,o1", "q,o1"),
                          }));
}

TEST(LvsMergeIntoNets, GroupsFormBeforeMembersAreListed) {
  // c-d is met before d-b links it to a-b: it still joins a-b's net, whose
  // members keep first-insertion order. Multiple references merge by value.
  const InstancePortRef m = Multi("m1", {"o2", "o3"});
  LvsResult r = result({L("a,o1", "b,o1"), L("c,o1", "d,o1"), L("d,o1", "b,o1"),
                        net(Kind::MissingInLayout, {m, P("g,o1")}),
                        net(Kind::MissingInLayout, {P("h,o1"), m})});
  // Groups are closed transitively before members are listed. Equal multi-port references, m1 with
  // o2 and o3, count as one shared port.
  r.merge_into_nets();
  EXPECT_EQ(r.net_errors,
            (std::vector<NetError>{
                net(Kind::MissingInLayout, {P("a,o1"), P("b,o1"), P("c,o1"), P("d,o1")}),
                net(Kind::MissingInLayout, {m, P("g,o1"), P("h,o1")}),
            }));
}

}  // namespace
