#include <gtest/gtest.h>

#include "core/gds/gds_data.h"
#include "gds_writer.h"

using namespace tessik_core::gds;
using namespace tessik_test;

TEST(GdsLoad, Smoke) {
  GdsWriter w;
  w.begin_cell("wg").rect(1, 0, 0, -250, 10000, 250).end_cell();
  w.begin_cell("top");
  w.sref("wg", 100, -200, {.angle = 90, .mirror = true});
  w.aref("pad", 2, 3, {0, 0}, {200, 0}, {0, 300});
  w.end_cell();
  w.context_info(
      {CellMeta{.cell = "wg",
                .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180, .cross_section = "xs"}},
                .cross_sections = {{"xs", 500}}}});
  auto d = GdsData::load_bytes(w.finish());
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->top_cell_name(), "top");
  const auto* top = d->get_cell("top");
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->instances.size(), 7u);
  EXPECT_EQ(top->instances[0].name, "wg_100_-200_r90_m");
  EXPECT_EQ(top->instances[2].name, "pad_0_0<0.1>");
  EXPECT_DOUBLE_EQ(d->dbu, 0.001);
  ASSERT_NE(d->get_cell_ports("wg"), nullptr);
  EXPECT_EQ((*d->get_cell_ports("wg"))[0].width, 500);
}
