// LVS report: conversion of each error record and the JSON and YAML texts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/lvs/report.h"

namespace {

using pl_netlist::InstancePort;
using tessik_core::TessikError;
using tessik_core::lvs::InstanceError;
using tessik_core::lvs::LvsResult;
using tessik_core::lvs::NetError;
using tessik_core::lvs::OpenError;
using tessik_core::lvs::PortError;
using tessik_core::lvs::ShortError;
using tessik_netlist::InstancePorts;

// One record of every alternative, with the edge cases of the omission rules:
// a net error without references, an open error without ports, a short
// without through chains and one without overlap polygons.
LvsResult every_kind() {
  // Every alternative appears once, and the empty records show which keys the writers keep: the
  // golden texts keep empty "ports", "instance_ports" and "overlap_polygons" as [] but drop an
  // empty "through_chains".
  LvsResult r;
  r.instance_errors = {{InstanceError::MissingInLayout{"u1", "wg"}},
                       {InstanceError::MissingInSchematic{"s1", "straight"}},
                       {InstanceError::ComponentMismatch{"m1", "mmi", "mmi2x2"}}};
  // An InstancePort is written as "instance,port" and an InstancePorts as "instance,{port,port}",
  // so this record yields the two strings "u1,o1" and "m1,{o2,o3}".
  r.net_errors = {{NetError::Kind::MissingInLayout,
                   {InstancePort{"u1", "o1"}, InstancePorts{"m1", {"o2", "o3"}}}},
                  {NetError::Kind::MissingInSchematic, {}}};
  r.port_errors = {{PortError::MissingInLayout{"o1", {"u1", "o1"}}},
                   {PortError::MissingInSchematic{"o2", {"u2", "o1"}}},
                   {PortError::Mismatch{"o3", {"u1", "o2"}, {"u3", "o2"}}}};
  r.open_errors = {OpenError{{{"m1", "o4"}}}, OpenError{}};
  // The instance-port lists given here, x,o1 and y,o1, appear in neither golden text; a short is
  // written as its two chains, its polygons as lists of [x, y] pairs, and its through chains.
  r.short_errors = {
      {"A", "B", {{{0, 0}, {1.5, 0}, {0.1, -2.5e-7}}}, {{"x", "o1"}}, {{"y", "o1"}}, {"T", "U"}},
      {"C", "D", {}, {}, {}, {}}};
  // Set by hand because the report copies this flag rather than deriving it from the lists.
  r.ok = false;
  return r;
}

// The JSON writer indents by two spaces, keeps the field order shown, and writes whole doubles
// with a fraction, so 0 becomes 0.0 and -2.5e-7 becomes -2.5e-07; error_count 12 is 3 instance + 2
// net + 3 port + 2 open + 2 short records, the empty ones included.
TEST(LvsReport, JsonGolden) {
  const auto text = every_kind().to_report().to_json();
  // Asserted first so the dereference below never touches a failed result.
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(*text, R"({
  "ok": false,
  "error_count": 12,
  "instance_errors": [
    {
      "error_type": "missing_in_layout",
      "name": "u1",
      "component": "wg"
    },
    {
      "error_type": "missing_in_schematic",
      "name": "s1",
      "component": "straight"
    },
    {
      "error_type": "component_mismatch",
      "name": "m1",
      "schematic_component": "mmi",
      "layout_component": "mmi2x2"
    }
  ],
  "net_errors": [
    {
      "error_type": "missing_in_layout",
      "ports": [
        "u1,o1",
        "m1,{o2,o3}"
      ]
    },
    {
      "error_type": "missing_in_schematic",
      "ports": []
    }
  ],
  "port_errors": [
    {
      "error_type": "missing_in_layout",
      "name": "o1",
      "instance_port": "u1,o1"
    },
    {
      "error_type": "missing_in_schematic",
      "name": "o2",
      "instance_port": "u2,o1"
    },
    {
      "error_type": "mismatch",
      "name": "o3",
      "schematic_port": "u1,o2",
      "layout_port": "u3,o2"
    }
  ],
  "open_errors": [
    {
      "instance_ports": [
        "m1,o4"
      ]
    },
    {
      "instance_ports": []
    }
  ],
  "short_errors": [
    {
      "chain1": "A",
      "chain2": "B",
      "overlap_polygons": [
        [
          [
            0.0,
            0.0
          ],
          [
            1.5,
            0.0
          ],
          [
            0.1,
            -2.5e-07
          ]
        ]
      ],
      "through_chains": [
        "T",
        "U"
      ]
    },
    {
      "chain1": "C",
      "chain2": "D",
      "overlap_polygons": []
    }
  ]
})");
}

// List items sit at their key's own indentation; the polygon, a list of lists of pairs, opens as
// "- - -", and empty lists stay inline as [].
TEST(LvsReport, YamlGolden) {
  const auto text = every_kind().to_report().to_yaml();
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(*text, R"(ok: false
error_count: 12
instance_errors:
- error_type: missing_in_layout
  name: u1
  component: wg
- error_type: missing_in_schematic
  name: s1
  component: straight
- error_type: component_mismatch
  name: m1
  schematic_component: mmi
  layout_component: mmi2x2
net_errors:
- error_type: missing_in_layout
  ports:
  - u1,o1
  - m1,{o2,o3}
- error_type: missing_in_schematic
  ports: []
port_errors:
- error_type: missing_in_layout
  name: o1
  instance_port: u1,o1
- error_type: missing_in_schematic
  name: o2
  instance_port: u2,o1
- error_type: mismatch
  name: o3
  schematic_port: u1,o2
  layout_port: u3,o2
open_errors:
- instance_ports:
  - m1,o4
- instance_ports: []
short_errors:
- chain1: A
  chain2: B
  overlap_polygons:
  - - - 0.0
      - 0.0
    - - 1.5
      - 0.0
    - - 0.1
      - -2.5e-07
  through_chains:
  - T
  - U
- chain1: C
  chain2: D
  overlap_polygons: []
)");
}

// A result with no records loses every list key, unlike the empty lists inside records above; the
// JSON text ends without a newline, the YAML text with one.
TEST(LvsReport, CleanResultHasOnlyFlagAndCount) {
  const auto report = LvsResult{}.to_report();
  EXPECT_EQ(report.to_json().value(), "{\n  \"ok\": true,\n  \"error_count\": 0\n}");
  EXPECT_EQ(report.to_yaml().value(), "ok: true\nerror_count: 0\n");
}

TEST(LvsReport, CountAndFlagComeFromTheResult) {
  // A record counts once however many ports it names; `ok` is copied, not
  // recomputed.
  LvsResult r;
  // Three ports in one record, so a count of 1 shows that records are counted, not ports.
  r.net_errors = {{NetError::Kind::MissingInLayout,
                   {InstancePort{"a", "o1"}, InstancePort{"b", "o1"}, InstancePort{"c", "o1"}}}};
  // True although a record exists; the report must keep it as given.
  r.ok = true;
  const auto report = r.to_report();
  EXPECT_EQ(report.error_count, 1u);
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(every_kind().to_report().error_count, 12u);
}

// Values are compared bit for bit, so -0.0 must stay distinct from 0.0, 5e-324 must not become
// zero, and 0.1 and 1/3, which have no short exact decimal, must still print enough digits to
// parse back to the same double.
TEST(LvsReport, FloatsReadBackExactly) {
  const std::vector<double> values = {
      0.1, 1.0 / 3, -2.5e-7, 1e21, 123456789.125, 5e-324, -0.0, std::numeric_limits<double>::max()};
  LvsResult r;
  ShortError s{"A", "B", {{}}, {}, {}, {}};
  // Each value v adds the point (v, -v) to the single polygon, so both signs of every value are
  // checked, +0.0 from -0.0 included.
  for (double v : values) s.overlap_polygons[0].push_back({v, -v});
  r.short_errors = {s};
  r.ok = false;
  const auto report = r.to_report();
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };

  const auto json = nlohmann::json::parse(report.to_json().value());
  const auto& points = json["short_errors"][0]["overlap_polygons"][0];
  ASSERT_EQ(points.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(bits(points[i][0].get<double>()), bits(values[i])) << values[i];
    EXPECT_EQ(bits(points[i][1].get<double>()), bits(-values[i])) << values[i];
  }

  // YAML: the scalars of the point sequences, in document order.
  const std::string yaml = report.to_yaml().value();
  std::vector<double> read;
  // Each "- " after the polygons key is either a nested list opener, skipped, or the start of a
  // scalar running to the line end; for "  - - - 0.1\n      - -0.1" it skips two openers, reads
  // 0.1, then reads -0.1 because "-0" is not "- ". The scan may run to the end of the text since
  // the short has no through chains and short_errors is the last key, so no other list items
  // follow.
  for (size_t pos = yaml.find("overlap_polygons:"); pos != std::string::npos;) {
    pos = yaml.find("- ", pos);
    if (pos == std::string::npos) break;
    pos += 2;
    if (yaml.compare(pos, 2, "- ") == 0) continue;  // a nested sequence opens
    const size_t end = yaml.find('\n', pos);
    read.push_back(std::strtod(yaml.substr(pos, end - pos).c_str(), nullptr));
    pos = end;
  }
  // Two scalars per point, x then y, in point order.
  ASSERT_EQ(read.size(), 2 * values.size()) << yaml;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(bits(read[2 * i]), bits(values[i])) << values[i];
    EXPECT_EQ(bits(read[2 * i + 1]), bits(-values[i])) << values[i];
  }
}

// The byte 0xFF never occurs in valid UTF-8, so this name cannot be encoded and both writers must
// return a SerializationError instead of text.
TEST(LvsReport, UnencodableTextIsASerializationError) {
  LvsResult r;
  r.instance_errors = {{InstanceError::MissingInLayout{"u\xff", "wg"}}};
  r.ok = false;
  const auto report = r.to_report();
  for (const auto& text : {report.to_json(), report.to_yaml()}) {
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind, TessikError::Kind::SerializationError);
  }
}

}  // namespace
