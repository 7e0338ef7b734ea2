/*
 * Tests a table that maps instance names to component names and keeps rows in first-insertion
 * order. Two helpers turn a table into comparable values: the name list from iteration and an
 * iterator's row. The tests cover repeat inserts, growth, a randomized check against a plain
 * reference, batched hashed lookups, row lookups for lists of names, equality and taking the rows
 * out.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netlist/instance_table.h"

namespace {

using tessik_netlist::InstanceTable;

// Iteration runs in row order, so this list is also the row order.
std::vector<std::string> names(const InstanceTable& t) {
  std::vector<std::string> out;
  for (const auto& [name, component] : t) out.push_back(name);
  return out;
}

// An iterator's row is its distance from begin().
size_t row(const InstanceTable& t, InstanceTable::const_iterator it) {
  return static_cast<size_t>(it - t.begin());
}

TEST(InstanceTable, RowsKeepInsertionOrderAndRepeatsKeepTheirRow) {
  InstanceTable t;
  EXPECT_EQ(t.find("a"), t.end());  // empty, nothing allocated yet
  auto [b, b_added] = t.insert_or_assign("b", "bend");
  auto [a, a_added] = t.insert({"a", "straight"});
  EXPECT_TRUE(b_added && a_added);
  // insert keeps the first component, insert_or_assign replaces it, both in place.
  auto [a2, a2_added] = t.insert({"a", "ring"});
  EXPECT_FALSE(a2_added);
  // "b" already holds row 0, so the rejected repeat of "a" returns "a"'s existing row 1 and keeps
  // "straight".
  EXPECT_EQ(row(t, a2), 1u);
  EXPECT_EQ(t.at("a"), "straight");
  auto [b2, b2_added] = t.insert_or_assign(std::string("b"), std::string("taper"));
  EXPECT_FALSE(b2_added);
  EXPECT_EQ(row(t, b2), 0u);
  EXPECT_EQ(t.at("b"), "taper");
  // Replacing "b"'s component did not move it, so the order is still b, a.
  EXPECT_EQ(names(t), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t.nth(1)->first, "a");
  EXPECT_EQ(t.count("a"), 1u);
  EXPECT_FALSE(t.contains("c"));
  EXPECT_FALSE(t.contains(""));
  // at() throws on an absent name, while operator[] below adds "c" at the next row, 2. On the
  // existing "a" it only changes the component.
  EXPECT_THROW((void)t.at("c"), std::out_of_range);
  t["c"] = "pad";
  t["a"] = "mmi";
  EXPECT_EQ(names(t), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(t.at("a"), "mmi");
}

// Growing from nothing and past a smaller reservation keeps every name at
// its row, and views of earlier names stay valid while rows are added.
TEST(InstanceTable, GrowthKeepsRowsAndNames) {
  // Both 0 and 100 are far below the 5001 names added, so the table grows in each pass.
  for (size_t reserved : {size_t{0}, size_t{100}}) {
    InstanceTable t;
    t.reserve(reserved);
    t.insert_or_assign("first", "x");
    const std::string_view first = t.nth(0)->first;
    const char* first_data = first.data();
    for (int i = 0; i < 5000; ++i) t.insert_or_assign("n" + std::to_string(i), "c");
    ASSERT_EQ(t.size(), 5001u);
    // The first name's characters keep the same address after 5000 more rows, so views of stored
    // names survive growth.
    EXPECT_EQ(t.nth(0)->first.data(), first_data);
    for (int i = 0; i < 5000; ++i) {
      const std::string name = "n" + std::to_string(i);
      const auto it = t.find(name);
      ASSERT_NE(it, t.end()) << name;
      // Each "n" name was added after "first", so name i sits at row i + 1.
      ASSERT_EQ(row(t, it), static_cast<size_t>(i) + 1) << name;
    }
    EXPECT_EQ(t.find("n5000"), t.end());
  }
}

// Random inserts, replacements and lookups from a small name space, so
// that names repeat and probe runs grow long, against a plain reference:
// rows in first-seen order and the last component given.
TEST(InstanceTable, AgreesWithAReferenceOnRandomOperations) {
  // A fixed seed gives the same operation sequence on every run.
  std::mt19937 rng(7);
  for (size_t reserved : {size_t{0}, size_t{40}}) {
    InstanceTable t;
    t.reserve(reserved);
    std::vector<std::string> order;
    std::unordered_map<std::string, std::pair<size_t, std::string>> ref;
    for (int step = 0; step < 20000; ++step) {
      // Drawing 20000 names from 3000 makes most steps hit a name already present.
      const std::string name = "i" + std::to_string(rng() % 3000);
      const std::string component = "c" + std::to_string(rng() % 7);
      const int op = static_cast<int>(rng() % 3);
      if (op == 0) {
        const auto [it, added] = t.insert_or_assign(name, component);
        // try_emplace mirrors the table: a new name gets the next row, order.size(), and a repeat
        // keeps its recorded row.
        auto [r, fresh] = ref.try_emplace(name, order.size(), component);
        if (fresh) order.push_back(name);
        // insert_or_assign replaces even on a repeat, so the reference takes the new component
        // too.
        r->second.second = component;
        ASSERT_EQ(added, fresh);
        ASSERT_EQ(row(t, it), r->second.first);
      } else if (op == 1) {
        const auto [it, added] = t.insert({name, component});
        auto [r, fresh] = ref.try_emplace(name, order.size(), component);
        if (fresh) order.push_back(name);
        ASSERT_EQ(added, fresh);
        // On a repeat, insert keeps the stored component. The reference also kept it, because
        // try_emplace does not overwrite.
        ASSERT_EQ(it->second, r->second.second);
      } else {
        const auto it = t.find(name);
        const auto r = ref.find(name);
        ASSERT_EQ(it == t.end(), r == ref.end()) << name;
        if (r != ref.end()) {
          ASSERT_EQ(row(t, it), r->second.first);
        }
      }
    }
    ASSERT_EQ(names(t), order);
    for (const auto& [name, entry] : ref) ASSERT_EQ(t.at(name), entry.second) << name;
  }
}

TEST(InstanceTable, HashedCallsVisitInOrderWithEachNamesHash) {
  InstanceTable t{{"u", "a"}, {"v", "b"}, {"u", "c"}};  // a repeat keeps its first component
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("u"), "a");
  // Only "u" (row 0) and "v" (row 1) exist, so the 9 below marks a miss.
  const std::vector<std::string> wanted = {"v", "w", "u", "v", "x", "y", "z", "u", "q", "r", "v"};
  std::vector<size_t> seen;
  std::vector<size_t> rows;
  t.for_each_hashed(
      wanted.size(), [&](size_t k) -> std::string_view { return wanted[k]; },
      [&](size_t k, uint64_t h) {
        // The hash handed over equals hash(name), so find can reuse it instead of hashing again.
        EXPECT_EQ(h, InstanceTable::hash(wanted[k]));
        seen.push_back(k);
        const auto it = t.find(wanted[k], h);
        rows.push_back(it == t.end() ? 9 : row(t, it));
      });
  // Each index is visited once, in order, including repeats and missing names.
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(rows, (std::vector<size_t>{1, 9, 0, 1, 9, 9, 9, 0, 9, 9, 1}));
  size_t calls = 0;
  t.for_each_hashed(
      0, [&](size_t k) { return std::string_view(wanted[k]); }, [&](size_t, uint64_t) { ++calls; });
  // A count of zero never calls the visitor.
  EXPECT_EQ(calls, 0u);
}

TEST(InstanceTable, RowsOfNamesInTableOrderOrNot) {
  InstanceTable t;
  // Name "n" followed by k lands at row k.
  for (int k = 0; k < 100; ++k) t.insert({"n" + std::to_string(k), "c"});
  // In table order with short gaps, then a long jump ahead, then back,
  // names the table lacks, repeats, and the last row.
  const std::vector<std::string> wanted = {"n0", "n2",  "n9",  "n40", "n41", "n3", "m1",
                                           "n3", "n42", "n42", "",    "n99", "n98"};
  const std::vector<uint32_t> rows =
      t.rows_of(wanted.size(), [&](size_t k) { return std::string_view(wanted[k]); });
  const uint32_t none = InstanceTable::kNoRow;
  // Each result lines up with its position in wanted, and a missing name gives kNoRow.
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2, 9, 40, 41, 3, none, 3, 42, 42, none, 99, 98}));
  EXPECT_TRUE(t.rows_of(0, [&](size_t k) { return std::string_view(wanted[k]); }).empty());
  // On an empty table, any name gives kNoRow.
  EXPECT_EQ(InstanceTable{}.rows_of(1, [](size_t) { return std::string_view("n0"); }),
            (std::vector<uint32_t>{none}));
}

TEST(InstanceTable, EqualityFollowsRowOrderAndTakingRowsEmptiesTheTable) {
  InstanceTable ab{{"a", "x"}, {"b", "y"}};
  InstanceTable ba{{"b", "y"}, {"a", "x"}};
  // The same pairs in a different row order compare unequal.
  EXPECT_FALSE(ab == ba);
  InstanceTable copy = ab;
  EXPECT_TRUE(copy == ab);
  EXPECT_EQ(copy.at("b"), "y");
  // take_rows returns the rows in order and leaves the table empty. Afterwards the table takes new
  // names again, starting with "c" alone.
  auto rows = copy.take_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].first, "b");
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.find("a"), copy.end());
  copy.insert_or_assign("c", "z");
  EXPECT_EQ(names(copy), (std::vector<std::string>{"c"}));
}

}  // namespace
