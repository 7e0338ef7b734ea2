#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interner.h"

namespace {

using pl_netlist::Interner;

TEST(Interner, IdsFollowFirstSeenOrderAndRepeatsKeepTheirId) {
  Interner<std::string_view> ids;
  EXPECT_EQ(ids.intern("b"), 0u);
  EXPECT_EQ(ids.intern("a"), 1u);
  EXPECT_EQ(ids.intern("b"), 0u);
  EXPECT_EQ(ids.intern("c"), 2u);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.key(0), "b");
  EXPECT_EQ(ids.key(1), "a");
  EXPECT_EQ(ids.find("a"), 1u);
  EXPECT_EQ(ids.find("d"), Interner<std::string_view>::kNone);
  EXPECT_EQ(ids.find(""), Interner<std::string_view>::kNone);
}

// Growing many times over (from the smallest table, and after a reserve
// smaller than the final count) keeps every id findable and unchanged.
TEST(Interner, GrowthKeepsEveryId) {
  for (size_t reserved : {size_t{0}, size_t{100}}) {
    Interner<std::string> ids(reserved);
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("n" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(ids.intern(names[i]), i);
    ids.reserve(20000);
    ASSERT_EQ(ids.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(ids.find(names[i]), i) << names[i];
      ASSERT_EQ(ids.intern(names[i]), i) << names[i];
      ASSERT_EQ(ids.key(static_cast<uint32_t>(i)), names[i]);
    }
    EXPECT_EQ(ids.find("n5000"), Interner<std::string>::kNone);
  }
}

// Keys whose hashes collide entirely still get distinct ids: equality, not
// the hash, decides.
struct ConstantHash {
  size_t operator()(const std::pair<uint32_t, std::string_view>&) const noexcept { return 7; }
};

TEST(Interner, CollidingHashesStayDistinctKeys) {
  Interner<std::pair<uint32_t, std::string_view>, ConstantHash> ids;
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(ids.intern({i, "o1"}), 2 * i);
    EXPECT_EQ(ids.intern({i, "o2"}), 2 * i + 1);
  }
  EXPECT_EQ(ids.find({39, "o2"}), 79u);
  EXPECT_EQ(ids.find({40, "o1"}),
            (Interner<std::pair<uint32_t, std::string_view>, ConstantHash>::kNone));
}

}  // namespace
