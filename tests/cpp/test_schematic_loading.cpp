// Schematic loading and preparation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/lvs/runner/schematic.h"
#include "netlist/flatten.h"

namespace fs = std::filesystem;
using namespace tessik_core::lvs::runner;
using tessik_core::TessikError;

namespace {

// Owns a fresh directory under the system temp directory for one test and deletes it, with all its
// contents, on destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tessik_load_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place and returns that buffer, so path_ holds
    // the unique name.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Writes in binary mode so the bytes are stored exactly, including ones that are not UTF-8.
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns component names in the schematic's iteration order, which the tests compare against
// input order.
std::vector<std::string> names(const pl_netlist::RecursiveNetlist& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s) out.push_back(k);
  return out;
}

}  // namespace

TEST(ParseNamedPath, SplitsOnlyAtAUsefulFirstColon) {
  struct Case {
    const char* entry;
    std::optional<std::string> name;
    const char* path;
  } cases[] = {
      {"chip.pic.yml", std::nullopt, "chip.pic.yml"},
      {"pad:chip.pic.yml", "pad", "chip.pic.yml"},
      {":chip.pic.yml", std::nullopt, ":chip.pic.yml"},
      {"pad:", std::nullopt, "pad:"},
      {"C:/x.pic.yml", std::nullopt, "C:/x.pic.yml"},
      {"C:\\x.pic.yml", std::nullopt, "C:\\x.pic.yml"},
      {"a:b:c.pic.yml", "a", "b:c.pic.yml"},
  };
  // A colon splits off a name only when both sides are non-empty and it is not a drive letter
  // followed by a slash or backslash. Later colons stay in the path.
  for (const auto& c : cases) {
    SchematicEntry e = parse_named_path(c.entry);
    EXPECT_EQ(e.name, c.name) << c.entry;
    EXPECT_EQ(e.path, fs::path(c.path)) << c.entry;
  }
}

TEST(PicYmlStem, NamesFromFileNames) {
  // The stem is the text before .pic.yml or .pic.yaml, and a bare suffix gives an empty stem.
  EXPECT_EQ(pic_yml_stem("dir/ring.pic.yml"), "ring");
  EXPECT_EQ(pic_yml_stem("ring.pic.yaml"), "ring");
  EXPECT_EQ(pic_yml_stem(".pic.yml"), "");
  // Other extensions, a path with no file name, and a file name that is not UTF-8 give no stem.
  EXPECT_EQ(pic_yml_stem("ring.yml"), std::nullopt);
  EXPECT_EQ(pic_yml_stem("/"), std::nullopt);
  EXPECT_EQ(pic_yml_stem("\xff.pic.yml"), std::nullopt);
}

TEST(IsFlatNetlist, NetlistKeysDecideWhateverComesFirst) {
  // Comments, blank lines and CR LF endings are skipped before the first key.
  EXPECT_TRUE(is_flat_netlist("# header\n\n   \r\ninstances:\n  a: b\n"));
  EXPECT_TRUE(is_flat_netlist("nets: []\r\n"));
  EXPECT_TRUE(is_flat_netlist("  placements: {}"));
  EXPECT_TRUE(is_flat_netlist("ports:\n"));  // even if it is a component named "ports"
  // Hand-written files begin with a name, writers sort their keys.
  EXPECT_TRUE(is_flat_netlist("name: x\ninstances: {}\n"));
  // Every key at the first key's indentation counts, so a leading pdk or name key does not hide a
  // later netlist key, quoted or not.
  EXPECT_TRUE(is_flat_netlist("pdk: generic\r\n# c\nname: x\n'routes': {}\n"));
  EXPECT_TRUE(is_flat_netlist("info:\n  a: 1\n\"nets\": []\n"));
  // Keys of the components of a recursive file are indented.
  EXPECT_FALSE(is_flat_netlist("top:\n  instances: {}\n  ports: {}\nsub:\n  nets: []\n"));
  // Netlist keys indented under a component name, or inside a block scalar, sit below that level
  // and do not count.
  EXPECT_FALSE(is_flat_netlist("name: x\ndescription: |\n  instances: here\n"));
  // JSON, a near-miss key, a file with only a comment and an empty file all give false.
  EXPECT_FALSE(is_flat_netlist("{\"instances\": {}}"));
  EXPECT_FALSE(is_flat_netlist("instance: x\n"));
  EXPECT_FALSE(is_flat_netlist("# only a comment\n"));
  EXPECT_FALSE(is_flat_netlist(""));
}

TEST(LoadSchematics, NamesMergingAndErrors) {
  TempDir dir;
  auto ring = dir.write("ring.pic.yaml", "# c\ninstances: {a: straight}\n");
  auto ring2 = dir.write("ring.yml", "instances: {b: bend}\n");
  auto rec = dir.write("rec.pic.yml", "top:\n  instances: {s: sub}\nsub:\n  instances: {x: y}\n");
  auto json = dir.write("j.json", R"({"jtop": {"instances": {"q": "r"}}})");
  auto noext = dir.write("plain", "instances: {}\n");
  auto bad = dir.write("bad.pic.yml", "instances: {a: {settings: {}}}\n");
  auto named = dir.write("named.pic.yml", "name: x\ninstances: {a: {component: mmi}}\n");

  // The entries are a flat .pic.yaml, a recursive file, a recursive JSON file, a flat file without
  // an extension, the first file again under an explicit name, and a flat .yml.
  auto s = load_schematics({{std::nullopt, ring},
                            {std::nullopt, rec},
                            {std::nullopt, json},
                            {std::nullopt, noext},
                            {"pad", ring},
                            {std::nullopt, ring2}});
  ASSERT_TRUE(s.ok()) << s.error().message();
  // Flat files are named by their stem (ring.yml also gives ring), recursive files add each of
  // their components, and an explicit name wins over the stem.
  EXPECT_EQ(names(*s), (std::vector<std::string>{"ring", "top", "sub", "jtop", "plain", "pad"}));
  // The second "ring" replaced the first in its position.
  EXPECT_EQ(s->at("ring").instances.begin()->first, "b");

  // Every failure names the file it is about.
  const auto missing_path = dir.path() / "missing.pic.yml";
  // The first file reads fine; the error comes from the second one and carries the OS message.
  auto missing = load_schematics({{std::nullopt, ring}, {std::nullopt, missing_path}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, TessikError::Kind::IoError);
  EXPECT_EQ(missing.error().message(), "IO error: cannot read '" + missing_path.native() +
                                           "': No such file or directory (os error 2)");

  const auto u = dir.write("u.pic.yml", "instances: {\xff: a}");
  // "instances: {" is 12 bytes, so the 0xFF byte is at byte 12.
  auto not_utf8 = load_schematics({{std::nullopt, u}});
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, TessikError::Kind::IoError);
  EXPECT_EQ(not_utf8.error().message(),
            "IO error: '" + u.native() +
                "' is not UTF-8 text: stream did not contain valid UTF-8 at byte 12");

  // Parse errors are prefixed with the file path and keep the reader's position.
  auto parse = load_schematics({{std::nullopt, ring}, {std::nullopt, bad}});
  ASSERT_FALSE(parse.ok());
  EXPECT_EQ(parse.error().message(),
            "Parse error: '" + bad.native() + "': missing field `component` at line 1 column 16");

  // A single netlist whose first key is not a netlist key is one component.
  auto by_keys = load_schematics({{std::nullopt, named}});
  ASSERT_TRUE(by_keys.ok()) << by_keys.error().message();
  EXPECT_EQ(names(*by_keys), std::vector<std::string>{"named"});
  EXPECT_EQ(by_keys->at("named").instances.at("a").component, "mmi");

  // Two files that close a cycle between them.
  auto c1 = dir.write("c1.pic.yml", "a:\n  instances: {x: b}\n");
  auto c2 = dir.write("c2.pic.yml", "b:\n  instances: {y: a}\n");
  // Neither file has a cycle on its own; the cycle is found once both are merged.
  auto cyc = load_schematics({{std::nullopt, c1}, {std::nullopt, c2}});
  ASSERT_FALSE(cyc.ok());
  EXPECT_EQ(cyc.error().message(),
            "Parse error: Cyclic schematic hierarchy: component 'a' contains itself (a -> b -> a)");
}

TEST(LoadSchematics, StemThatIsNotUtf8FallsBackToTop) {
  TempDir dir;
  // The stem of this file name is not UTF-8, so the component is named top.
  auto p = dir.write("\xff\xfe.yml", "instances: {}\n");
  auto s = load_schematics({{std::nullopt, p}});
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(names(*s), (std::vector<std::string>{"top"}));
}

TEST(ProcessSchematic, TopChoicePlacementsAndNames) {
  auto one = pl_netlist::schematic_from_yaml(
      "only:\n  instances: {i: {component: c, array: [2, 1]}}\n"
      "  placements: {i: {x: 5}, j: {x: 1.5, y: -2, rotation: 90}, k: {x: a}}\n");
  ASSERT_TRUE(one.ok());
  // With a single component the given top name is ignored, and no component names are reported.
  PreparedSchematic p = process_schematic(*one, std::string("ignored"));
  EXPECT_TRUE(p.component_names.empty());
  // The 2 x 1 array expands into two instances.
  EXPECT_EQ(p.netlist.instances.size(), 2u);  // converted: array elements
  // A missing coordinate is 0, and so is one that is not a number, such as k's x: a.
  EXPECT_EQ(p.placements.at("i"), std::make_pair(5.0, 0.0));
  EXPECT_EQ(p.placements.at("j"), std::make_pair(1.5, -2.0));
  EXPECT_EQ(p.placements.at("k"), std::make_pair(0.0, 0.0));

  auto two = pl_netlist::schematic_from_yaml(
      "a:\n  instances: {x: b}\n  placements: {x: {x: 1, y: 2}}\n"
      "b:\n  instances: {leaf: mmi}\n  placements: {leaf: {x: 9}}\n");
  ASSERT_TRUE(two.ok());
  // c is not a component, so the default top a is used. b is flattened into it with names joined
  // by ~, and component_names holds both components.
  PreparedSchematic fallback = process_schematic(*two, std::string("c"));
  EXPECT_EQ(fallback.netlist.instances.begin()->first, "x~leaf");
  EXPECT_EQ(fallback.placements.at("x"), std::make_pair(1.0, 2.0));
  EXPECT_EQ(fallback.component_names, (std::unordered_set<std::string>{"a", "b"}));
  // Choosing b makes it the top, so its leaf keeps its own name and placement.
  PreparedSchematic chosen = process_schematic(*two, std::string("b"));
  EXPECT_EQ(chosen.netlist.instances.begin()->first, "leaf");
  EXPECT_EQ(chosen.placements.at("leaf"), std::make_pair(9.0, 0.0));

  // An empty schematic with no top gives an empty netlist, no placements and no names.
  PreparedSchematic empty = process_schematic({}, std::nullopt);
  EXPECT_EQ(empty.netlist, tessik_netlist::ExtractedNetlist{});
  EXPECT_TRUE(empty.placements.empty() && empty.component_names.empty());
}

// A schematic handed over is freed on the way; what comes out is the same.
TEST(ProcessSchematic, HandedOverGivesTheSameResult) {
  auto one = pl_netlist::schematic_from_yaml(
      "only:\n"
      "  instances: {i: {component: c, settings: {w: 1}, array: [2, 1]}}\n"
      "  connections:\n    i<0.0>,o1: i<1.0>,o2\n"
      "  ports:\n    in: i<0.0>,o2\n"
      "  placements: {i: {x: 5, y: 1}}\n");
  auto two = pl_netlist::schematic_from_yaml(
      "a:\n"
      "  instances: {x: {component: b, settings: {n: 2}}, y: mmi}\n"
      "  placements: {x: {x: 1, y: 2}, y: {x: 3}}\n"
      "  routes:\n    r:\n      links:\n        x,e: y,o1\n"
      "  ports:\n    p: x,e\n"
      "b:\n"
      "  instances: {leaf: {component: wg, settings: {l: 3}}}\n"
      "  placements: {leaf: {x: 9}}\n"
      "  ports:\n    e: leaf,o2\n");
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_TRUE(two.ok()) << two.error().message();
  // The cases cover one component with arrays, connections and ports, and two components under the
  // default top, an explicit top and a top that does not exist.
  const std::pair<const pl_netlist::RecursiveNetlist*, std::optional<std::string>> cases[] = {
      {&*one, std::nullopt}, {&*two, std::nullopt}, {&*two, "b"}, {&*two, "c"}};
  for (const auto& [schematic, top] : cases) {
    const PreparedSchematic kept = process_schematic(*schematic, top);
    // The copy is moved into the overload that takes ownership, and its result must match the one
    // computed from the borrowed schematic.
    pl_netlist::RecursiveNetlist copy = *schematic;
    const PreparedSchematic handed = process_schematic(std::move(copy), top);
    EXPECT_EQ(handed.netlist, kept.netlist) << top.value_or("(first)");
    EXPECT_EQ(handed.placements, kept.placements) << top.value_or("(first)");
    EXPECT_EQ(handed.component_names, kept.component_names) << top.value_or("(first)");
    // Each case yields instances and placements, so the equality checks above do not just compare
    // two empty results.
    EXPECT_FALSE(handed.netlist.instances.empty());
    EXPECT_FALSE(handed.placements.empty());
  }
}

// Netlist writers sort their keys: the component that nothing instantiates
// is the top, wherever it stands.
TEST(DefaultTop, FirstComponentNoOtherInstantiates) {
  // The components are sorted, so the top, chip, comes last. It is the only one that no other
  // component instantiates.
  auto sorted = pl_netlist::schematic_from_yaml(
      "a_ring:\n  instances: {r: ring}\n"
      "b_pair:\n  instances: {p: a_ring, q: a_ring}\n"
      "chip:\n  instances: {u: b_pair, v: self_less}\n");
  ASSERT_TRUE(sorted.ok()) << sorted.error().message();
  EXPECT_EQ(pl_netlist::default_top(*sorted)->first, "chip");
  const PreparedSchematic p = process_schematic(*sorted, std::nullopt);
  // Flattening goes chip, then b_pair, then a_ring, so the first leaf is u~p~r, and
  // flatten_from_top picks the same top.
  EXPECT_EQ(p.netlist.instances.begin()->first, "u~p~r");
  pl_netlist::RecursiveNetlist copy = *sorted;
  EXPECT_EQ(tessik_netlist::flatten_from_top(std::move(copy)).instances.begin()->first, "u~p~r");

  // The first component, as always, when nothing instantiates it; and when
  // every component is instantiated by another.
  auto first_free = pl_netlist::schematic_from_yaml(
      "top:\n  instances: {s: sub}\nsub:\n  instances: {x: y}\nspare:\n  instances: {z: w}\n");
  // top and spare are both uninstantiated, and the first one wins.
  ASSERT_TRUE(first_free.ok());
  EXPECT_EQ(pl_netlist::default_top(*first_free)->first, "top");
  // When every component is instantiated by another, the first one is returned.
  pl_netlist::RecursiveNetlist looped;
  looped["a"].instances["x"].component = "b";
  looped["b"].instances["y"].component = "a";
  EXPECT_EQ(pl_netlist::default_top(looped)->first, "a");
  // An empty schematic gives its end iterator.
  EXPECT_EQ(pl_netlist::default_top(pl_netlist::RecursiveNetlist{}),
            pl_netlist::RecursiveNetlist{}.end());
}

// Nested instances in the top's frame: each parent placement turns (and
// mirrors about the x axis, before turning) what it places.
TEST(NestedPlacements, ComposeThroughTurnsAndMirrors) {
  // s3 has no placement, so it acts as the identity. subsub sits inside sub, turned 90 at (3, 0).
  auto s = pl_netlist::schematic_from_yaml(
      "top:\n"
      "  instances: {s1: sub, s2: sub, s3: sub, leaf0: c}\n"
      "  placements:\n"
      "    s1: {x: 10, y: 0, rotation: 90}\n"
      "    s2: {x: 0, y: 5, mirror: true}\n"
      "    leaf0: {x: 7, y: 7}\n"
      "sub:\n"
      "  instances: {leaf: c, deep: subsub, unplaced: c}\n"
      "  placements: {leaf: {x: 1, y: 2}, deep: {x: 3, y: 0, rotation: 90}}\n"
      "subsub:\n"
      "  instances: {leaf2: c}\n"
      "  placements: {leaf2: {x: 1, y: 0}}\n");
  ASSERT_TRUE(s.ok()) << s.error().message();
  for (const bool handed_over : {false, true}) {
    pl_netlist::RecursiveNetlist copy = *s;
    const PreparedSchematic p = handed_over ? process_schematic(std::move(copy), std::nullopt)
                                            : process_schematic(*s, std::nullopt);
    // Sub's leaf at (1, 2) turned 90 is (-2, 1), and adding s1's (10, 0) gives (8, 1). Mirrored
    // instead, it is (1, -2), and adding s2's (0, 5) gives (1, 3). leaf2 at (1, 0) turned 90 plus
    // (3, 0) is (3, 1) in sub, which s1 turns into (9, 3) and s2 into (3, 4).
    const std::pair<const char*, std::pair<double, double>> placed[] = {
        {"s1~leaf", {8, 1}},       {"s2~leaf", {1, 3}},       {"s3~leaf", {1, 2}},
        {"s1~deep~leaf2", {9, 3}}, {"s2~deep~leaf2", {3, 4}}, {"s3~deep~leaf2", {3, 1}},
    };
    for (const auto& [name, at] : placed) {
      const auto got = p.nested.position(name);
      ASSERT_TRUE(got) << name;
      EXPECT_NEAR(got->first, at.first, 1e-9) << name;
      EXPECT_NEAR(got->second, at.second, 1e-9) << name;
    }
    // Without a placement of its own, at no level, or of the top itself.
    for (const char* name : {"s1~unplaced", "s1~nowhere", "leaf0", "s1~leaf~x", "x~leaf", ""}) {
      // unplaced has no placement in sub, nowhere is not an instance, and leaf0 is placed only in
      // the top's own frame. s1~leaf~x goes below a leaf, x~leaf starts at a missing instance, and
      // the empty name is the top itself.
      EXPECT_FALSE(p.nested.position(name)) << name;
    }
  }
}
