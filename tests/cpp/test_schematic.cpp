// The Parlet netlist model, its reading from YAML/JSON and its
// writing as YAML and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "schematic/netlist.h"

using namespace pl_netlist;

namespace {

// Reads YAML that a test expects to be valid and records any failure with the reader's message. It
// then returns an empty Netlist, so the test keeps running instead of calling value() on an error.
Netlist read_yaml(const std::string& text) {
  auto r = netlist_from_yaml(text);
  EXPECT_TRUE(r.ok()) << r.error().text;
  return r.ok() ? std::move(r).value() : Netlist{};
}

// Returns the reader's message for YAML that a test expects to be refused. If the text was
// accepted it returns an empty string, so the starts_with or equality check that follows fails as
// well.
std::string yaml_error(const std::string& text) {
  auto r = netlist_from_yaml(text);
  EXPECT_FALSE(r.ok()) << "accepted: " << text;
  return r.ok() ? "" : r.error().text;
}

// Same as yaml_error, for the JSON reader.
std::string json_error(const std::string& text) {
  auto r = netlist_from_json(text);
  EXPECT_FALSE(r.ok()) << "accepted: " << text;
  return r.ok() ? "" : r.error().text;
}

// Calls value() without checking, so it is only used on netlists the writer accepts.
std::string to_yaml(const Netlist& n) { return netlist_to_yaml(n).value(); }

// With a count longer than s, compare checks all of s against prefix and gives nonzero, so a
// shorter s, including an empty one, never matches.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The last case puts the two Unicode spaces named beside it around a, and a tab and a newline
// around b, so trimming must go beyond ASCII space.
TEST(InstancePort, ParseSplitsAtFirstCommaAndTrimsUnicodeSpace) {
  struct Case {
    const char* text;
    const char* instance;
    const char* port;
  } cases[] = {
      {"mmi1,o2", "mmi1", "o2"},
      {"mmi1 , o2", "mmi1", "o2"},
      {"a,b,c", "a", "b,c"},
      {",o1", "", "o1"},
      {",", "", ""},
      {"\xC2\xA0"
       "a\xE3\x80\x80,\tb\n",
       "a", "b"},  // U+00A0, U+3000
  };
  // Each case splits at the first comma only and trims white space from both halves; either half
  // may come out empty, as ",o1" and "," show.
  for (const auto& c : cases) {
    auto p = InstancePort::parse(c.text);
    ASSERT_TRUE(p.ok()) << c.text;
    EXPECT_EQ(p->instance, c.instance) << c.text;
    EXPECT_EQ(p->port, c.port) << c.text;
  }
  // Text with no comma at all is the form that gets refused.
  auto bad = InstancePort::parse("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "Invalid InstancePort format: 'x' (expected 'instance,port')");
  // to_string joins the halves with one comma, so a port name that itself holds commas comes back
  // whole after the first comma.
  EXPECT_EQ((InstancePort{"a", "b,c"}).to_string(), "a,b,c");
  EXPECT_EQ(std::hash<InstancePort>{}({"a", "b"}), std::hash<InstancePort>{}({"a", "b"}));
  // Equality compares the two fields separately, so moving the comma from the separator into the
  // instance name gives a different port.
  EXPECT_NE((InstancePort{"a", "b"}), (InstancePort{"a,b", ""}));
}

TEST(SchematicRead, PlainTextInstanceWritesBackAsMapping) {
  // A plain scalar under instances is read as the component name, with no settings, no array and
  // virtual_ false.
  Netlist n = read_yaml("instances:\n  b1: bend_euler\nports: {}\n");
  ASSERT_EQ(n.instances.size(), 1u);
  const Instance& b1 = n.instances.at("b1");
  EXPECT_EQ(b1.component, "bend_euler");
  EXPECT_TRUE(b1.settings.empty());
  EXPECT_FALSE(b1.array);
  EXPECT_FALSE(b1.virtual_);
  // The writer always uses the mapping form with an explicit empty settings, and writes ports even
  // when it is empty.
  EXPECT_EQ(to_yaml(n),
            "instances:\n  b1:\n    component: bend_euler\n    settings: {}\nports: {}\n");
}

TEST(SchematicRead, InstanceRules) {
  // An explicit null for settings is refused; it is not read as empty.
  EXPECT_TRUE(starts_with(yaml_error("instances:\n  a:\n    component: c\n    settings: null\n"),
                          "Invalid data format for settings"));
  EXPECT_TRUE(starts_with(yaml_error("instances:\n  a: {settings: {}}\n"),
                          "missing field `component` at line 2"));
  // A component that is not a string is reported as missing, not as a wrong type.
  EXPECT_TRUE(
      starts_with(yaml_error("instances:\n  a: {component: 5}\n"), "missing field `component`"));
  // An instance must be a mapping or a text; null, a number, a boolean and a list are each
  // refused.
  for (const char* v : {"~", "5", "true", "[a]"}) {
    EXPECT_TRUE(starts_with(yaml_error(std::string("instances:\n  a: ") + v + "\n"),
                            "Invalid data format for Instance"))
        << v;
  }
  // A bad array only makes the array absent; unknown keys are dropped.
  Netlist n = read_yaml(
      "instances:\n"
      "  a: {component: c, array: {columns: -1}, extra_key: 1, virtual: yes}\n"
      "  b: {component: c, array: [3, 2, 0.1], virtual: true}\n"
      "  c: {component: c, array: [1, 2, 3, 4, 5]}\n"
      "  d: {component: c, array: {rows: 4, junk: x}}\n");
  // For a, columns of -1 drops the array, extra_key is ignored, and virtual: yes leaves virtual_
  // false.
  EXPECT_FALSE(n.instances.at("a").array);
  EXPECT_FALSE(n.instances.at("a").virtual_);
  // The list form fills columns, rows, column_pitch and row_pitch in that order; a missing
  // trailing pitch becomes 0.
  EXPECT_EQ(n.instances.at("b").array, (Array{3, 2, 0.1f, 0.0f}));
  EXPECT_TRUE(n.instances.at("b").virtual_);
  // A list of five items is too long and leaves no array, without an error.
  EXPECT_FALSE(n.instances.at("c").array);
  // In the mapping form unknown keys are ignored and columns defaults to 1, so {rows: 4} gives 1
  // column of 4 rows.
  EXPECT_EQ(n.instances.at("d").array, (Array{1, 4, 0.0f, 0.0f}));
  // A repeated key inside an instance mapping replaces the earlier value.
  Netlist r = read_yaml("instances:\n  a: {component: 5, component: mmi}\n");
  // The first value 5 would be refused as a component, but the later mmi replaces it before any
  // check, so the read succeeds.
  EXPECT_EQ(r.instances.at("a").component, "mmi");
}

TEST(SchematicRead, SettingsSortedRouteSettingsInInputOrder) {
  Netlist n = read_yaml(
      "instances:\n  a: {component: c, settings: {width: 1, length: 2}}\n"
      "routes:\n  r1:\n    links: {'a,o1': 'b,o1'}\n    settings: {width: 1, length: 2}\n");
  // Instance settings are written in sorted key order (length before width), while route settings
  // keep their input order. routing_strategy is filled with its default.
  EXPECT_EQ(to_yaml(n),
            "instances:\n  a:\n    component: c\n    settings:\n      length: 2\n      width: 1\n"
            "routes:\n  r1:\n    links:\n      a,o1: b,o1\n    routing_strategy: route_bundle\n"
            "    settings:\n      width: 1\n      length: 2\nports: {}\n");
}

TEST(SchematicRead, InstancePortTexts) {
  // Both sides of a connection and each port value are parsed as InstancePort, with the same
  // trimming and first-comma split.
  Netlist n = read_yaml("connections:\n  a,o1: b , o2\nports:\n  o1: a,b,c\n");
  ASSERT_EQ(n.connections.size(), 1u);
  EXPECT_EQ(n.connections.begin()->first, (InstancePort{"a", "o1"}));
  EXPECT_EQ(n.connections.begin()->second, (InstancePort{"b", "o2"}));
  EXPECT_EQ(n.ports.at("o1"), (InstancePort{"a", "b,c"}));
  // Spaces trimmed on reading are gone on writing, and instances is written although the input had
  // none.
  EXPECT_EQ(to_yaml(n), "instances: {}\nconnections:\n  a,o1: b,o2\nports:\n  o1: a,b,c\n");
  EXPECT_EQ(yaml_error("ports:\n  o1: x\n"),
            "Invalid InstancePort format: 'x' (expected 'instance,port') at line 2 column 7");
  // A connection key is parsed as well, so a bad key is refused just like a bad value.
  EXPECT_TRUE(
      starts_with(yaml_error("connections:\n  x: a,b\n"), "Invalid InstancePort format: 'x'"));
}

TEST(SchematicRead, NetsInBothFormsAndDuplicates) {
  // A net may be a two-item list or a p1/p2 mapping. A missing p2 and an empty list both leave
  // default-constructed members.
  Netlist n = read_yaml(
      "nets:\n  - ['a,o1', 'b,o1']\n  - {p1: 'a,o1', p2: 'b,o1'}\n  - {p1: 'c,o1'}\n  - []\n");
  ASSERT_EQ(n.nets.size(), 4u);
  EXPECT_EQ(n.nets[0], n.nets[1]);
  EXPECT_EQ(n.nets[2].p2, InstancePort{});
  EXPECT_EQ(n.nets[3], Net{});
  // The default p2 is an empty InstancePort, which the writer puts out as a lone comma in quotes.
  EXPECT_NE(to_yaml(n).find("- p1: c,o1\n  p2: ','\n"), std::string::npos);
  // Net mappings refuse a repeated field, unlike instance mappings.
  EXPECT_TRUE(
      starts_with(yaml_error("nets:\n  - {p1: 'a,b', p1: 'c,d'}\n"), "duplicate field `p1`"));
  EXPECT_TRUE(
      starts_with(yaml_error("nets:\n  - 5\n"), "invalid type: integer `5`, expected struct Net"));
  // The list form takes at most two items.
  EXPECT_TRUE(starts_with(yaml_error("nets:\n  - ['a,b', 'c,d', 'e,f']\n"), "invalid length"));
  // A second "nets" key replaces the first list, without error.
  Netlist twice = read_yaml("nets: [{p1: 'a,o1', p2: 'b,o1'}]\nnets: [{p1: 'c,o1', p2: 'd,o1'}]\n");
  // At the netlist level a repeated key is not an error: the later list wins whole and is not
  // merged.
  ASSERT_EQ(twice.nets.size(), 1u);
  EXPECT_EQ(twice.nets[0].p1.instance, "c");
}

TEST(SchematicRead, BundleRules) {
  // A missing routing_strategy takes the default, and the unknown junk key is ignored.
  Netlist n = read_yaml("routes:\n  r: {links: {'a,o1': 'b,o1'}, junk: 1}\n");
  EXPECT_EQ(n.routes.at("r").routing_strategy, "route_bundle");
  EXPECT_EQ(default_routing_strategy(), "route_bundle");
  // Bundles, like nets, refuse a repeated field.
  EXPECT_TRUE(starts_with(yaml_error("routes:\n  r: {routing_strategy: a, routing_strategy: b}\n"),
                          "duplicate field `routing_strategy`"));
  EXPECT_TRUE(starts_with(yaml_error("routes:\n  r: [1]\n"),
                          "invalid type: sequence, expected struct Bundle"));
}

TEST(SchematicRead, WriteOrderMinimalAndEmpty) {
  // An empty netlist still writes instances and ports. Pretty JSON indents by two spaces and ends
  // without a newline; compact JSON has no spaces at all.
  EXPECT_EQ(to_yaml(Netlist{}), "instances: {}\nports: {}\n");
  EXPECT_EQ(netlist_to_json(Netlist{}).value(), "{\n  \"instances\": {},\n  \"ports\": {}\n}");
  EXPECT_EQ(netlist_to_json(Netlist{}, JsonStyle::compact).value(),
            "{\"instances\":{},\"ports\":{}}");
  // The input keys come in an order unlike the written one, and include the unknown name and
  // warnings as well as _extra.
  Netlist n = read_yaml(
      "name: chip\nplacements: {a: {y: 1, x: 2}}\nports: {o1: 'a,o1'}\nwarnings: [w]\n"
      "_extra: {dropped: true}\nnets: [['a,o2', 'b,o1']]\ninstances: {a: s}\n"
      "routes: {r: {links: {'b,o2': 'c,o1'}}}\nconnections: {'c,o2': 'd,o1'}\n");
  // The output order is fixed: instances, connections, routes, nets, ports, placements, then
  // unknown keys in input order. _extra is gone, and placement keys keep input order (y before x).
  EXPECT_EQ(to_yaml(n),
            "instances:\n  a:\n    component: s\n    settings: {}\n"
            "connections:\n  c,o2: d,o1\n"
            "routes:\n  r:\n    links:\n      b,o2: c,o1\n    routing_strategy: route_bundle\n"
            "    settings: {}\n"
            "nets:\n- p1: a,o2\n  p2: b,o1\n"
            "ports:\n  o1: a,o1\n"
            "placements:\n  a:\n    'y': 1\n    x: 2\n"
            "name: chip\nwarnings:\n- w\n");
}

TEST(SchematicRead, NumbersKeepTheirKind) {
  // Each item checks how one YAML scalar is typed.
  auto v = value_from_yaml(
      "[1, -1, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5, 1e3, "
      ".inf, -.Inf, .nan, '1', ~, true, False, 0x1A, yes, '', 007]");
  ASSERT_TRUE(v.ok()) << v.error().text;
  const auto& l = v->as_list();
  // A non-negative integer becomes unsigned and a negative one signed, so both 64-bit extremes
  // fit. 18446744073709551616 is one past UINT64_MAX and becomes a Float.
  EXPECT_EQ(l[0], Value(uint64_t{1}));
  EXPECT_EQ(l[1], Value(int64_t{-1}));
  EXPECT_EQ(l[2], Value(UINT64_MAX));
  EXPECT_EQ(l[3], Value(INT64_MIN));
  EXPECT_EQ(l[4].kind(), Value::Kind::Float);
  EXPECT_EQ(l[5], Value(1.5));
  EXPECT_EQ(l[6], Value(1000.0));
  EXPECT_TRUE(std::isinf(l[7].as_float()) && l[7].as_float() > 0);
  EXPECT_TRUE(std::isinf(l[8].as_float()) && l[8].as_float() < 0);
  EXPECT_TRUE(std::isnan(l[9].as_float()));
  EXPECT_EQ(l[10], Value("1"));
  EXPECT_TRUE(l[11].is_null());
  EXPECT_EQ(l[12], Value(true));
  EXPECT_EQ(l[13], Value(false));
  // Hex and yes stay strings, 007 reads as the integer 7, and ~ is null.
  EXPECT_EQ(l[14], Value("0x1A"));
  EXPECT_EQ(l[15], Value("yes"));
  EXPECT_EQ(l[16], Value(""));
  EXPECT_EQ(l[17], Value(uint64_t{7}));
  // JSON follows the same number rules: 1 is unsigned, -1 signed, and 1.0 a float even though its
  // value is whole.
  auto j = value_from_json("[1, -1, 1.0, \"1\", null, {\"b\": 1, \"a\": 2, \"b\": 3}]");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->as_list()[0], Value(uint64_t{1}));
  EXPECT_EQ(j->as_list()[1], Value(int64_t{-1}));
  EXPECT_EQ(j->as_list()[2], Value(1.0));
  // Mappings are sorted; a repeated key keeps the last value.
  EXPECT_EQ(value_to_json(j->as_list()[5], JsonStyle::compact).value(), "{\"a\":2,\"b\":3}");
  // Strings that would read back as something else are quoted.
  EXPECT_EQ(
      value_to_yaml(Value(Value::List{Value("1"), Value("true"), Value(""), Value("x")})).value(),
      "- '1'\n- 'true'\n- ''\n- x\n");
}

TEST(SchematicRead, PitchesAreThirtyTwoBitAndShortest) {
  // Pitches are kept as 32-bit floats.
  Netlist n = read_yaml(
      "instances:\n  a: {component: c, array: {columns: 2, rows: 1, column_pitch: 0.1, "
      "row_pitch: 127.000001}}\n");
  std::string y = to_yaml(n);
  // The writer uses the shortest text that reads back to the same float. 0.1 stays 0.1, while
  // 127.000001 rounds to the float 127 and is written as 127.0.
  EXPECT_NE(y.find("column_pitch: 0.1\n"), std::string::npos) << y;
  EXPECT_NE(y.find("row_pitch: 127.0\n"), std::string::npos) << y;
  std::string j = netlist_to_json(n).value();
  EXPECT_NE(j.find("\"column_pitch\": 0.1,"), std::string::npos) << j;
}

TEST(SchematicRead, UnknownKeysKeptInOrderUnderscoreExtraDropped) {
  // name appears twice among the unknown keys, and _extra once.
  Netlist n = read_yaml("warnings: [a]\ninstances: {}\nname: x\n_extra: 5\nname: y\n");
  // Two entries remain, warnings and name. The second name replaced the first value without moving
  // it, and _extra was not kept.
  ASSERT_EQ(n.extra.size(), 2u);
  EXPECT_EQ(n.extra.begin()->first, "warnings");
  EXPECT_EQ(n.extra.at("name"), Value("y"));
  EXPECT_EQ(n.extra.find("_extra"), n.extra.end());
}

TEST(SchematicRead, JsonFollowsTheSameRules) {
  // Instance a uses the plain-text form and port o1 has spaces, as in the YAML tests.
  auto n = netlist_from_json(
      R"({"instances": {"a": "mmi", "b": {"component": "s", "settings": {"w": 1, "l": -2}}},
          "nets": [["a,o1", "b,o1"]], "ports": {"o1": "a , o2"}, "name": "n"})");
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(n->instances.at("a").component, "mmi");
  // Settings are sorted, so l comes before w although it was written after it.
  EXPECT_EQ(n->instances.at("b").settings.begin()->first, "l");
  EXPECT_EQ(n->ports.at("o1"), (InstancePort{"a", "o2"}));
  // Written as JSON and read back, the netlist is unchanged; so for YAML.
  auto again = netlist_from_json(netlist_to_json(*n).value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *n);
  auto via_yaml = netlist_from_yaml(netlist_to_yaml(*n).value());
  ASSERT_TRUE(via_yaml.ok());
  EXPECT_EQ(*via_yaml, *n);
  // The top level must be an object; the message names the netlist type rather than a map.
  EXPECT_EQ(json_error("[]"), "invalid type: sequence, expected Could not deserialize netlist");
  EXPECT_EQ(json_error("null"), "invalid type: unit value, expected Could not deserialize netlist");
  // JSON errors of this kind carry no position, unlike the YAML ones.
  EXPECT_EQ(json_error("{\"ports\": {\"o1\": 5}}"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_error("{\"instances\": {\"a\": {\"component\": \"c\", \"settings\": []}}}"),
            "Invalid data format for settings");
  // The input is 7 characters long, so the unexpected end is at column 8.
  EXPECT_TRUE(starts_with(json_error("{\"a\": 1"), "parse error at line 1, column 8"));
  // Trailing text after a complete value is refused.
  EXPECT_TRUE(starts_with(json_error("{} x"), "parse error"));
  // A byte that is not UTF-8 inside a string is refused while parsing.
  EXPECT_TRUE(starts_with(json_error("{\"a\": \"\xff\"}"), "parse error"));
}

TEST(SchematicRead, YamlNullIsRejectedWhereJsonNullIs) {
  // A null (or an empty YAML value) stands for no record, list or text: YAML
  // and JSON refuse it with the same message, YAML adding the position.
  struct Case {
    const char* yaml;
    const char* json;
    const char* message;
  };
  // Each case pairs a YAML spelling of null (null, an empty value, ~, NULL, Null) with the JSON
  // null at the same place.
  const std::vector<Case> schematic_cases = {
      {"top: null\n", R"({"top": null})",
       "invalid type: unit value, expected Could not deserialize netlist"},
      {"top:\n", R"({"top": null})",
       "invalid type: unit value, expected Could not deserialize netlist"},
      {"", "null", "invalid type: unit value, expected a map"},
      {"top: {instances: ~}\n", R"({"top": {"instances": null}})",
       "invalid type: unit value, expected a map"},
      {"top: {nets: null}\n", R"({"top": {"nets": null}})",
       "invalid type: unit value, expected a sequence"},
      {"top: {nets: [~]}\n", R"({"top": {"nets": [null]}})",
       "invalid type: unit value, expected struct Net"},
      {"top: {ports: {o1: }}\n", R"({"top": {"ports": {"o1": null}}})",
       "invalid type: unit value, expected a string"},
      {"top: {connections: NULL}\n", R"({"top": {"connections": null}})",
       "invalid type: unit value, expected a map"},
      {"top: {routes: {r: ~}}\n", R"({"top": {"routes": {"r": null}}})",
       "invalid type: unit value, expected struct Bundle"},
      {"top: {routes: {r: {links: }}}\n", R"({"top": {"routes": {"r": {"links": null}}}})",
       "invalid type: unit value, expected a map"},
      {"top: {routes: {r: {routing_strategy: null}}}\n",
       R"({"top": {"routes": {"r": {"routing_strategy": null}}}})",
       "invalid type: unit value, expected a string"},
      {"top: {placements: {a: Null}}\n", R"({"top": {"placements": {"a": null}}})",
       "invalid type: unit value, expected a map"},
  };
  // Both readers must fail with the same text, where YAML may only add " at line ..." after it,
  // and the YAML failure must be a ParseError.
  for (const Case& c : schematic_cases) {
    auto y = schematic_from_yaml(c.yaml);
    auto j = schematic_from_json(c.json);
    ASSERT_FALSE(y.ok()) << c.yaml;
    ASSERT_FALSE(j.ok()) << c.json;
    EXPECT_TRUE(starts_with(y.error().text, std::string(c.message) + " at line")) << y.error().text;
    EXPECT_EQ(j.error().text, c.message);
    EXPECT_EQ(y.error().kind, tessik_core::TessikError::Kind::ParseError);
  }
  // Null stays a value where a generic value is expected.
  Netlist n = read_yaml("instances: {}\nname: ~\nplacements: {a: {x: null}}\n");
  // In extra and inside a placement the type is a generic Value, so null is kept as a null Value.
  EXPECT_TRUE(n.extra.at("name").is_null());
  EXPECT_TRUE(n.placements.at("a").at("x").is_null());
}

TEST(SchematicRead, JsonNulByteIsAStrayByte) {
  // The JSON parser takes a NUL for the end of the input; whatever follows
  // it must not be ignored.
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"instances\": {\"a\": \"b\"}}\0 not JSON {{{"s,
       "parse error at line 1, column 26: syntax error - unexpected NUL byte at offset 25"},
      {"{}\n\0"s,
       "parse error at line 2, column 1: syntax error - unexpected NUL byte at offset 3"},
      {"{\"a\": \0}"s,
       "parse error at line 1, column 7: syntax error - unexpected NUL byte at offset 6"},
      {"{\"a\0\": 1}"s,
       "parse error at line 1, column 4: syntax error - unexpected NUL byte at offset 3"},
  };
  // The netlist, schematic and value readers all give the same message.
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(json_error(text), message);
    EXPECT_EQ(schematic_from_json(text).error().text, message);
    EXPECT_EQ(value_from_json(text).error().text, message);
  }
  // A syntax error before the NUL is reported as itself.
  EXPECT_TRUE(starts_with(json_error("{x\0"s), "parse error at line 1, column 2"));
  // An escaped NUL inside a string is text like any other.
  EXPECT_EQ(value_from_json(R"("a\u0000b")").value(), Value("a\0b"s));
}

TEST(SchematicRead, ArrayPitchMustBeAFiniteFloat) {
  // 1e39 is above the largest 32-bit float, .inf, -.inf and .nan are not finite, and 1e400
  // overflows even a double.
  for (const char* pitch : {"1e39", ".inf", "-.inf", ".nan", "1e400"}) {
    const std::string yaml =
        std::string("instances:\n  pad: {component: c, array: {columns: 2, column_pitch: ") +
        pitch + "}}\n";
    EXPECT_TRUE(
        starts_with(yaml_error(yaml), "Invalid array pitch in instance 'pad': column_pitch "))
        << pitch << ": " << yaml_error(yaml);
  }
  // In the JSON list form the fourth item is row_pitch, and the message shows the value in
  // exponent form.
  EXPECT_EQ(json_error(R"({"instances": {"p": {"component": "c", "array": [1, 1, 0, 1e39]}}})"),
            "Invalid array pitch in instance 'p': row_pitch 1e+39 is not a finite 32-bit float");
  // Refused even where the array would have been dropped for another reason.
  EXPECT_TRUE(starts_with(
      yaml_error("instances:\n  q: {component: c, array: {columns: -1, row_pitch: .inf}}\n"),
      "Invalid array pitch in instance 'q': row_pitch inf"));
  // The largest float and a pitch that rounds to zero are fine.
  Netlist n = read_yaml(
      "instances:\n  a: {component: c, array: {column_pitch: 3.4028234e38, row_pitch: 1e-50}}\n");
  // 3.4028234e38 still fits a float and 1e-50 rounds to 0, so both are kept; columns and rows
  // default to 1.
  EXPECT_EQ(n.instances.at("a").array, (Array{1, 1, 3.4028234e38f, 0.0f}));
}

TEST(SchematicRead, ArrayExpansionIsBoundedByTheDocumentSize) {
  // The bound on expanded instances is 2^22 = 4194304, plus one for each 16 bytes of the document.
  const uint64_t limit = (uint64_t{1} << 22);
  auto doc = [](const std::string& arrays) { return "instances:\n" + arrays; };
  const std::string big = doc("  pad: {component: c, array: [100000, 100000]}\n");
  const std::string message = yaml_error(big);
  // The message gives the bound computed from this document's size.
  EXPECT_TRUE(starts_with(message, "array instance 'pad' expands the schematic to more than " +
                                       std::to_string(limit + big.size() / 16) +
                                       " instances (array of 100000 x 100000) at line 2"))
      << message;
  // The limit holds for the arrays together, and a product that overflows
  // 64 bits is refused too.
  const std::string two =
      doc("  a: {component: c, array: [2048, 2048]}\n"
          "  b: {component: c, array: [1, 100]}\n");
  // This document is 89 bytes, so the bound is 4194304 + 5 = 4194309. 2048 x 2048 + 1 x 100 =
  // 4194404 exceeds it, and the later array b is the one blamed.
  EXPECT_TRUE(starts_with(yaml_error(two), "array instance 'b' expands")) << yaml_error(two);
  // 4294967296 squared is 2^64, which wraps to 0 in 64-bit arithmetic, yet the array is still
  // refused.
  EXPECT_TRUE(starts_with(
      json_error(R"({"instances": {"x": {"component": "c", "array": [4294967296, 4294967296]}}})"),
      "array instance 'x' expands"));
  // Up to the limit the arrays read.
  Netlist ok =
      read_yaml(doc("  a: {component: c, array: [2048, 2048]}\n"
                    "  b: {component: c, array: [1, 2]}\n"));
  // This document is 87 bytes, so the bound is again 4194309. 2048 x 2048 + 1 x 2 = 4194306 stays
  // under it, so the document reads and b keeps its 2 rows.
  EXPECT_EQ(ok.instances.at("b").array->rows, 2u);
}

TEST(SchematicRead, HostileInputIsAnErrorNotACrash) {
  // 100000 unclosed brackets go past the nesting limit, and both readers stop with an error rather
  // than nesting that deep.
  std::string deep(100000, '[');
  EXPECT_TRUE(starts_with(value_from_yaml(deep).error().text, "recursion limit exceeded"));
  EXPECT_EQ(value_from_json(deep).error().text, "recursion limit exceeded");
  // Exactly kMaxNestingDepth levels are still accepted, so the limit is inclusive.
  std::string ok_depth = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  EXPECT_TRUE(value_from_yaml(ok_depth).ok());
  EXPECT_TRUE(value_from_json(ok_depth).ok());
  // The classic alias bomb is refused at its first alias.
  const char* bomb =
      "a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n";
  EXPECT_EQ(value_from_yaml(bomb).error().text,
            "YAML aliases are not supported at line 2 column 8");
  // Bytes that are not UTF-8, and a multi-byte sequence cut short, are both refused; the second
  // with its position.
  EXPECT_TRUE(starts_with(value_from_yaml("a: \xff\xfe\n").error().text, "invalid"));
  EXPECT_EQ(value_from_yaml("a: \xe2\x82\n").error().text,
            "invalid trailing UTF-8 octet at line 1 column 5");
  // Only one YAML document per input is read.
  EXPECT_TRUE(starts_with(value_from_yaml("a: 1\n---\nb: 2\n").error().text,
                          "deserializing from YAML containing more than one document"));
  EXPECT_EQ(value_from_yaml("instances: {a: [}\n").error().text,
            "did not find expected node content at line 1 column 17, while parsing a flow node at "
            "line 1 column 17");
  EXPECT_NE(yaml_error("instances:\n  a: b\n c: d\n").find(" at line 3 column 2"),
            std::string::npos);
  // Mapping keys must be strings, so a list used as a key is refused.
  EXPECT_TRUE(starts_with(value_from_yaml("? [a]\n: b\n").error().text,
                          "invalid type: sequence, expected a string key"));
  // Writers refuse text that is not UTF-8 instead of emitting it.
  Netlist bad;
  // One byte that is not UTF-8 in an extra value makes both writers fail instead of writing it
  // out.
  bad.extra.insert_or_assign("k", Value(std::string("\xff")));
  EXPECT_EQ(netlist_to_yaml(bad).error().kind, tessik_core::TessikError::Kind::SerializationError);
  EXPECT_EQ(netlist_to_json(bad).error().text, "invalid UTF-8 byte at index 0: 0xFF");
}

TEST(SchematicRead, JsonStringEscapes) {
  // The text holds a quote, a backslash followed by n, a real newline, the control byte 0x01 and a
  // two-byte UTF-8 sequence.
  Value v(std::string("q\"b\\n\n\x01\xC3\xA9"));
  EXPECT_EQ(value_to_json(v).value(), "\"q\\\"b\\\\n\\n\\u0001\xC3\xA9\"");
  // Both formats read back exactly the text that was written.
  EXPECT_EQ(value_from_json(value_to_json(v).value()).value(), v);
  EXPECT_EQ(value_from_yaml(value_to_yaml(v).value()).value(), v);
}

TEST(Schematic, RecursiveReadKeepsOrderAndReplacesInPlace) {
  // Component b appears twice. The second replaces the first but keeps the first's position ahead
  // of a.
  auto s =
      schematic_from_yaml("b: {instances: {x: s}}\na: {instances: {}}\nb: {instances: {y: t}}\n");
  ASSERT_TRUE(s.ok()) << s.error().text;
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ(s->begin()->first, "b");
  EXPECT_EQ(s->at("b").instances.begin()->first, "y");
  auto j = schematic_from_json(R"({"z": {"ports": {}}, "a": {}})");
  ASSERT_TRUE(j.ok());
  // JSON components keep their input order (z before a), and each empty netlist is written with
  // its instances and ports.
  EXPECT_EQ(schematic_to_json(*j, JsonStyle::compact).value(),
            R"({"z":{"instances":{},"ports":{}},"a":{"instances":{},"ports":{}}})");
  // Each component must be an object.
  EXPECT_TRUE(starts_with(schematic_from_json("{\"x\": []}").error().text,
                          "invalid type: sequence, expected Could not deserialize netlist"));
}

TEST(Schematic, CyclesAreRejectedNamingTheComponent) {
  // A component that instantiates itself is the shortest cycle, and the path repeats its name at
  // both ends.
  auto self = schematic_from_yaml("a: {instances: {i: a}}\n");
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(self.error().kind, tessik_core::TessikError::Kind::ParseError);
  EXPECT_EQ(self.error().text,
            "Cyclic schematic hierarchy: component 'a' contains itself (a -> a)");
  // top reaches b, b reaches c, and c reaches b again. The message names b and lists the path back
  // to it.
  auto loop = schematic_from_json(
      R"({"top": {"instances": {"x": "b", "leaf": "mmi"}}, "b": {"instances": {"y": "c"}},
          "c": {"instances": {"z": "b"}}})");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().text,
            "Cyclic schematic hierarchy: component 'b' contains itself (b -> c -> b)");
  // A shared sub-component (a diamond) is no cycle.
  EXPECT_TRUE(schematic_from_yaml("t: {instances: {a: l, b: r}}\nl: {instances: {x: s}}\n"
                                  "r: {instances: {y: s}}\ns: {instances: {}}\n")
                  .ok());
  // Deep chains are checked without recursion.
  RecursiveNetlist chain;
  // Component ci holds one instance of c(i+1). c200000 is never defined, so the chain ends there
  // as a leaf.
  for (int i = 0; i < 200000; ++i) {
    Netlist n;
    n.instances.insert_or_assign("i", Instance{"c" + std::to_string(i + 1), {}, {}, false});
    chain.insert_or_assign("c" + std::to_string(i), std::move(n));
  }
  EXPECT_TRUE(check_hierarchy(chain).ok());
  // Pointing the last component back at c0 closes a cycle through all 200000 components.
  chain.at("c199999").instances.begin().value().component = "c0";
  auto long_cycle = check_hierarchy(chain);
  ASSERT_FALSE(long_cycle.ok());
  EXPECT_TRUE(starts_with(long_cycle.error().text,
                          "Cyclic schematic hierarchy: component 'c0' contains itself (c0 -> c1"));
}

TEST(Schematic, JsonFlatNetlistDetection) {
  // Only the start of the text decides. The truncated object still counts because its first key is
  // instances, and leading white space is skipped.
  EXPECT_TRUE(json_is_flat_netlist(R"({"instances": {}, "x": [)"));
  EXPECT_TRUE(json_is_flat_netlist(R"( {"nets": []})"));
  // A first key that is not a netlist key, a top-level array, an empty object and text that is not
  // JSON all give false.
  EXPECT_FALSE(json_is_flat_netlist(R"({"top": {"instances": {}}})"));
  EXPECT_FALSE(json_is_flat_netlist(R"([{"instances": {}}])"));
  EXPECT_FALSE(json_is_flat_netlist("{}"));
  EXPECT_FALSE(json_is_flat_netlist("not json"));
}

TEST(Text, Utf8ValidationAndTrim) {
  // Valid one-, two- and four-byte sequences pass.
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // These follow the labels in the repair test below: an overlong lead, a surrogate, a code point
  // above U+10FFFF, a cut sequence and a stray continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // Unicode white space is trimmed from both ends, and the space inside is kept.
  EXPECT_EQ(trim_unicode("\xE2\x80\xA8 x y\xC2\x85"), "x y");
  // A multi-byte letter is not white space and stays.
  EXPECT_EQ(trim_unicode("\xC3\xA9"), "\xC3\xA9");
  // A byte that is not UTF-8 is left alone; only the ASCII spaces around it are removed.
  EXPECT_EQ(trim_unicode(" \xFF "), "\xFF");
  // abcdefghij is 10 bytes and the valid two-byte letter follows it, so the cut sequence starts at
  // byte 12.
  EXPECT_EQ(utf8_error_offset("abcdefghij\xC3\xA9\xE2\x82x"), 12u);
}

TEST(Text, RepairReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xE9", "caf" + r},               // Latin-1
      {"\xE2\x82x", r + "x"},               // cut 3-byte sequence: one
      {"\xF0\x9F\x98", r},                  // cut 4-byte sequence: one
      {"\xC0\xAF", r + r},                  // overlong lead, then a stray byte
      {"\xED\xA0\x80", r + r + r},          // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"a\xFF"
       "b\xC3\xA9",
       "a" + r + "b\xC3\xA9"},  // valid text around it kept
  };
  // storage is fresh for each case, and the repaired text is built in it when a change is needed.
  for (const auto& [in, out] : cases) {
    std::string storage;
    EXPECT_EQ(to_valid_utf8(in, storage), out) << in;
  }
  std::string storage;
  const std::string_view ok = "fine \xC3\xA9";
  // Text that is already valid comes back as a view of the input itself, so storage stays unused.
  EXPECT_EQ(to_valid_utf8(ok, storage).data(), ok.data());  // no copy when already valid
}
