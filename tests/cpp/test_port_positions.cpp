#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "core/extract/port_positions.h"

namespace {

using pl_netlist::InstancePort;
using tessik_core::netlist::types::Port;
using tessik_core::netlist::types::PortPositions;

Port at(double x, double y = 0.0) {
  Port p;
  p.x = x;
  p.y = y;
  return p;
}

// Everything the table holds, ordered, for whole-table comparisons.
std::map<std::string, double> xs(const PortPositions& t) {
  std::map<std::string, double> out;
  for (const auto& [key, port] : t) out[key.to_string()] = port.x;
  return out;
}

TEST(PortPositions, LookupsAndReplacement) {
  PortPositions t;
  const uint32_t a = t.add_instance("a");
  t.set(a, "o1", std::string("optical"), 0.5, 1.0, 2.0, 90.0);
  t.set(a, "o2", std::nullopt, std::nullopt, 3.0, 4.0, 0.0);
  // A second leaf of the same name: its port replaces the first one's.
  const uint32_t again = t.add_instance("a");
  t.set(again, "o2", std::nullopt, std::nullopt, 5.0, 6.0, 180.0);

  EXPECT_EQ(t.size(), 2u);
  const Port o1 = t.at({"a", "o1"});
  EXPECT_EQ(o1.name, "o1");
  EXPECT_EQ(o1.port_type, std::optional<std::string>("optical"));
  EXPECT_EQ(o1.width, std::optional<double>(0.5));
  EXPECT_DOUBLE_EQ(o1.y, 2.0);
  EXPECT_DOUBLE_EQ(o1.rotation, 90.0);
  const auto o2 = t.find({"a", "o2"});
  ASSERT_NE(o2, t.end());
  EXPECT_DOUBLE_EQ(o2->second.x, 5.0);
  EXPECT_FALSE(o2->second.width.has_value());
  EXPECT_FALSE(o2->second.port_type.has_value());

  for (const InstancePort& missing : {InstancePort{"a", "o3"}, InstancePort{"b", "o1"},
                                      InstancePort{"", "o1"}, InstancePort{"a", ""}}) {
    EXPECT_EQ(t.count(missing), 0u) << missing.to_string();
  }
  EXPECT_THROW((void)t.at({"b", "o1"}), std::out_of_range);
}

// Far more entries than the first index holds: every one stays findable
// with its own value across regrowth.
TEST(PortPositions, GrowsPastItsReserve) {
  PortPositions t;
  t.reserve(4, 2);
  for (int i = 0; i < 5000; ++i) {
    t.set(t.add_instance("inst_" + std::to_string(i)), i % 2 ? "o1" : "o2", std::nullopt,
          std::nullopt, i, 0.0, 0.0);
  }
  ASSERT_EQ(t.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const InstancePort key{"inst_" + std::to_string(i), i % 2 ? "o1" : "o2"};
    ASSERT_EQ(t.count(key), 1u) << key.to_string();
    EXPECT_DOUBLE_EQ(t.at(key).x, i);
  }
}

// Appended rows: a repeated key merges into the first row with the last
// value; a row appended after a lookup has built the index is still found.
TEST(PortPositions, AppendedRowsMergeAndStayIndexed) {
  PortPositions t;
  const uint32_t o1 = t.name_id("o1");
  const uint32_t none = t.type_id(std::nullopt);
  const uint32_t no_width = t.width_id(std::nullopt);
  t.append(t.add_instance("x"), o1, none, no_width, 1.0, 0.0, 0.0);
  t.append(t.add_instance("y"), o1, none, t.width_id(0.5), 2.0, 0.0, 0.0);
  t.append(t.add_instance("x"), o1, t.type_id("electrical"), t.width_id(0.25), 3.0, 0.0, 0.0);
  t.merge_duplicates();
  EXPECT_EQ(xs(t), (std::map<std::string, double>{{"x,o1", 3}, {"y,o1", 2}}));
  EXPECT_EQ((*t.begin()).first.to_string(), "x,o1");
  EXPECT_EQ(t.at({"x", "o1"}).port_type, std::optional<std::string>("electrical"));
  EXPECT_EQ(t.at({"x", "o1"}).width, std::optional<double>(0.25));
  EXPECT_EQ(t.at({"y", "o1"}).width, std::optional<double>(0.5));

  for (int i = 0; i < 100; ++i) {
    t.append(t.add_instance("z" + std::to_string(i)), o1, none, no_width, i, 0.0, 0.0);
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t.count({"z" + std::to_string(i), "o1"}), 1u) << i;
}

TEST(PortPositions, RenamedKeysMoveAndReplaceEqualOnes) {
  PortPositions t = {{{"old", "o1"}, at(1)},
                     {{"old", "o2"}, at(2)},
                     {{"new", "o1"}, at(3)},
                     {{"keep", "o1"}, at(4)}};
  const std::string to = "new";
  t.rename_instances([&](std::string_view name) { return name == "old" ? &to : nullptr; });

  EXPECT_EQ(xs(t), (std::map<std::string, double>{{"keep,o1", 4}, {"new,o1", 1}, {"new,o2", 2}}));
  EXPECT_EQ(t.count({"old", "o1"}), 0u);
  EXPECT_DOUBLE_EQ(t.at({"new", "o1"}).x, 1.0);
}

}  // namespace

TEST(PortPositions, FindFewWithAndWithoutTheIndex) {
  // Two ids carry "a": both are searched. Unknown names and instances find
  // nothing; a key asked twice is answered twice.
  // Rows appended as the extraction does: no index until a lookup.
  auto table = [] {
    PortPositions t;
    const uint32_t a = t.add_instance("a");
    const uint32_t b = t.add_instance("b");
    const uint32_t a2 = t.add_instance("a");
    const uint32_t none = t.type_id(std::nullopt), no_width = t.width_id(std::nullopt);
    t.append(a, t.name_id("o1"), none, no_width, 1.0, 0.0, 0.0);
    t.append(b, t.name_id("o1"), none, no_width, 2.0, 0.0, 0.0);
    t.append(a2, t.name_id("o2"), none, no_width, 3.0, 0.0, 0.0);
    return t;
  };
  const std::vector<InstancePort> keys = {{"a", "o2"}, {"b", "o1"}, {"c", "o1"},
                                          {"a", "o9"}, {"b", "o2"}, {"a", "o2"}};
  const std::vector<std::optional<double>> want = {3.0,          2.0,          std::nullopt,
                                                   std::nullopt, std::nullopt, 3.0};
  const PortPositions scanned = table();
  const PortPositions indexed = table();
  ASSERT_NE(indexed.find({"a", "o1"}), indexed.end());  // builds the index
  for (const PortPositions* t : {&scanned, &indexed}) {
    const auto found = t->find_few(keys);
    ASSERT_EQ(found.size(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(found[k] ? std::optional(found[k]->x) : std::nullopt, want[k]) << k;
    }
  }
}
