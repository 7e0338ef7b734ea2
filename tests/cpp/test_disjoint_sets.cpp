// The project's one union-find.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/disjoint_sets.h"

TEST(DisjointSets, UnitesTransitivelyAndKeepsOthersApart) {
  tessik_core::DisjointSets<uint32_t> sets(5);
  sets.unite(0, 1);
  sets.unite(3, 4);
  sets.unite(4, 1);  // joins the two pairs
  EXPECT_EQ(sets.find(3), sets.find(0));
  EXPECT_EQ(sets.find(4), sets.find(1));
  EXPECT_NE(sets.find(2), sets.find(0));
  EXPECT_EQ(sets.find(2), 2u);
  sets.unite(1, 3);  // already one set: nothing changes
  EXPECT_EQ(sets.find(1), sets.find(0));

  // Sets added later take the next id and join like the first ones.
  EXPECT_EQ(sets.add(), 5u);
  EXPECT_EQ(sets.size(), 6u);
  EXPECT_NE(sets.find(5), sets.find(2));
  sets.unite(2, 5);
  EXPECT_EQ(sets.find(5), sets.find(2));
  EXPECT_NE(sets.find(5), sets.find(0));
}
