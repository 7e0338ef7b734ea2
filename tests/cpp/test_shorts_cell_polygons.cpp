// Flattening of drawn shapes: references turned, mirrored and nested, rings
// closed, chains collected through the hierarchy, shapes merged per chain.
#include <gtest/gtest.h>

#include <cmath>

#include "core/shorts/cell_polygons.h"
#include "gds_writer.h"

namespace sh = tessik_core::shorts;
using tessik_core::gds::GdsData;
using tessik_core::gds::PlacementTransform;
using tessik_test::GdsWriter;

namespace {

GdsData load(const std::string& bytes) {
  auto gds = GdsData::load_bytes(bytes);
  EXPECT_TRUE(gds.ok()) << (gds.ok() ? "" : gds.error().message());
  return std::move(gds).value();
}

const sh::Layer kWg{1, 0};
const sh::Layer kOther{2, 0};

// "leaf": an open triangle (0,0) (100,0) (0,100) and a two-point boundary on
// 1/0, a rectangle on 2/0. Cells placing it in various ways.
GdsData reference_layout() {
  GdsWriter w;
  w.begin_cell("leaf");
  w.boundary(1, 0, {{0, 0}, {100, 0}, {0, 100}});
  w.boundary(1, 0, {{0, 0}, {100, 0}});
  w.rect(2, 0, 0, 0, 5, 5);
  w.end_cell();
  w.begin_cell("turned");
  w.sref("leaf", 1000, 0, {.angle = 90});
  w.end_cell();
  w.begin_cell("mirrored");
  w.sref("leaf", 0, 0, {.angle = 90, .mirror = true});
  w.end_cell();
  w.begin_cell("magnified");
  w.sref("leaf", 0, 0, {.magnification = 3.0});
  w.end_cell();
  w.begin_cell("arrayed");
  w.aref("leaf", 2, 1, {0, 0}, {400, 0}, {0, 100});
  w.end_cell();
  // A reference cycle; each cell also draws a square of its own.
  w.begin_cell("loop_a");
  w.rect(1, 0, 0, 0, 10, 10);
  w.sref("loop_b", 0, 0);
  w.end_cell();
  w.begin_cell("loop_b");
  w.rect(1, 0, 20, 0, 30, 10);
  w.sref("loop_a", 0, 0);
  w.sref("loop_b", 0, 0);
  w.end_cell();
  return load(w.finish());
}

void expect_ring(const sh::Polygon& got, const sh::Polygon& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << what << " point " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << what << " point " << i;
  }
}

}  // namespace

TEST(ShortsCellPolygons, ExtractCellPlacesReferences) {
  const GdsData gds = reference_layout();
  struct Case {
    const char* cell;
    std::vector<sh::Polygon> wg;  // expected polygons on 1/0
  };
  const std::vector<Case> cases = {
      // Three points kept, two dropped.
      {"leaf", {{{0, 0}, {100, 0}, {0, 100}}}},
      // 90 degrees: (1, 0) -> (0, 1) relative to the origin.
      {"turned", {{{1000, 0}, {1000, 100}, {900, 0}}}},
      // Mirrored first: (0, 1) -> (0, -1) -> turned to (1, 0).
      {"mirrored", {{{0, 0}, {0, 100}, {100, 0}}}},
      // Magnification is ignored.
      {"magnified", {{{0, 0}, {100, 0}, {0, 100}}}},
      // Array references are not followed.
      {"arrayed", {}},
  };
  sh::CellPolygonCache cache;
  for (const auto& c : cases) {
    auto map = sh::CellPolygonCache::extract_cell(cache, gds, c.cell, {kWg});
    EXPECT_EQ(map.count(kOther), 0u) << c.cell;
    const auto& wg = map.count(kWg) ? map.at(kWg) : std::vector<sh::Polygon>{};
    ASSERT_EQ(wg.size(), c.wg.size()) << c.cell;
    for (size_t i = 0; i < wg.size(); ++i) expect_ring(wg[i], c.wg[i], c.cell);
  }
  EXPECT_TRUE(sh::CellPolygonCache::extract_cell(cache, gds, "no_such_cell", {kWg}).empty());
}

TEST(ShortsCellPolygons, CacheFlattensEachCellOnce) {
  const GdsData gds = reference_layout();
  sh::CellPolygonCache cache;
  auto first = sh::CellPolygonCache::extract_cell(cache, gds, "turned", {kWg, kOther});
  const size_t flattened = cache.flattened_cells();
  EXPECT_EQ(flattened, 2u);  // turned and leaf
  auto second = sh::CellPolygonCache::extract_cell(cache, gds, "turned", {kWg, kOther});
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.at(kOther).size(), 1u);
  // leaf is cached too: reaching it through another cell flattens only that one.
  sh::CellPolygonCache::extract_cell(cache, gds, "mirrored", {kWg, kOther});
  EXPECT_EQ(cache.flattened_cells(), flattened + 1);
}

TEST(ShortsCellPolygons, ReferenceCycleEndsAtTheRepeatedCell) {
  const GdsData gds = reference_layout();
  sh::CellPolygonCache cache;
  // loop_a: its square, and loop_b's square (loop_b sees loop_a and itself
  // as empty).
  auto map = sh::CellPolygonCache::extract_cell(cache, gds, "loop_a", {kWg});
  ASSERT_EQ(map.at(kWg).size(), 2u);
  EXPECT_EQ(map.at(kWg)[0][0], (sh::Point{0, 0}));
  EXPECT_EQ(map.at(kWg)[1][0], (sh::Point{20, 0}));
}

TEST(ShortsCellPolygons, MakeGeoPolygonClosesOnce) {
  EXPECT_FALSE(sh::make_geo_polygon({{0, 0}, {1, 0}}).has_value());
  EXPECT_EQ(sh::make_geo_polygon({{0, 0}, {1, 0}, {0, 1}}),
            (sh::Polygon{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(sh::make_geo_polygon({{0, 0}, {1, 0}, {0, 1}, {0, 0}}),
            (sh::Polygon{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
}

TEST(ShortsCellPolygons, AddPolygonsTransformsClosesAndBoxes) {
  const sh::LayerPolygonMap map = {
      {kWg,
       {{{0, 0}, {100, 0}, {0, 100}},                   // open: closed with one point
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},   // closed already
        {{0, 0}, {5, 5}}}},                             // too short
      {kOther, {{{0, 0}, {1, 0}, {std::nan(""), 1}}}},  // NaN counts as different
  };
  std::vector<sh::ChainedPolygon> out;
  sh::add_polygons_to_chain(map, PlacementTransform{1000, 0, 90.0, false}, 7, out, 0.001);
  ASSERT_EQ(out.size(), 3u);
  expect_ring(out[0].polygon, {{1.0, 0}, {1.0, 0.1}, {0.9, 0}, {1.0, 0}}, "triangle");
  EXPECT_EQ(out[0].chain, 7u);
  EXPECT_EQ(out[0].layer, kWg);
  EXPECT_NEAR(out[0].bbox_min.first, 0.9, 1e-12);
  EXPECT_NEAR(out[0].bbox_max.second, 0.1, 1e-12);
  EXPECT_EQ(out[1].polygon.size(), 5u);
  EXPECT_EQ(out[2].layer, kOther);
  EXPECT_EQ(out[2].polygon.size(), 4u);
}

TEST(ShortsCellPolygons, CollectWalksSchematicComponentsToChainedLeaves) {
  GdsWriter w;
  w.begin_cell("leaf");
  w.rect(1, 0, 0, 0, 10, 20);
  w.end_cell();
  w.begin_cell("mid");
  w.sref("leaf", 0, 0, {.name = "c"});
  w.sref("leaf", 500, 0, {.name = "unchained"});
  w.sref("sub", 0, 0, {.name = "again"});  // a cycle through a component cell
  w.end_cell();
  w.begin_cell("sub");
  w.sref("mid", 100, 0, {.angle = 90, .name = "b"});
  w.end_cell();
  w.begin_cell("top");
  w.sref("sub", 1000, 0, {.angle = 90, .mirror = true, .name = "a"});
  w.end_cell();
  const GdsData gds = load(w.finish());
  const std::unordered_set<std::string> components{"sub", "mid"};
  const std::vector<sh::Layer> layers{kWg};

  struct Case {
    const char* what;
    std::unordered_map<std::string, size_t> chains;
    std::unordered_map<std::string, std::string> mapping;
  };
  const std::vector<Case> cases = {
      {"path name", {{"a~b~c", 3}}, {}},
      {"mapped name", {{"dev", 3}}, {{"a~b~c", "dev"}}},
  };
  for (const auto& c : cases) {
    sh::ChainContext ctx{gds, c.chains, layers, components, c.mapping, 0.001};
    sh::CellPolygonCache cache;
    std::vector<sh::ChainedPolygon> out;
    const PlacementTransform top = PlacementTransform{}.then(gds.get_cell("top")->instances[0]);
    sh::collect_chain_polygons_recursive(ctx, "sub", "a", top, cache, out);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].chain, 3u);
    // a mirrors and turns by 90, b turns back by 90: c is mirrored, not
    // turned, at (1000, 100). Its corner (10, 20) lands on (1010, 80).
    EXPECT_NEAR(out[0].bbox_min.first, 1.0, 1e-12) << c.what;
    EXPECT_NEAR(out[0].bbox_min.second, 0.08, 1e-12) << c.what;
    EXPECT_NEAR(out[0].bbox_max.first, 1.01, 1e-12) << c.what;
    EXPECT_NEAR(out[0].bbox_max.second, 0.1, 1e-12) << c.what;
  }
}

TEST(ShortsCellPolygons, MergeUnitesEachChainOnOneLayer) {
  const sh::LayerPolygonMap two_squares = {
      {kWg, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 0}, {15, 0}, {15, 10}, {5, 10}}}}};
  const sh::LayerPolygonMap other = {{kOther, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}};
  std::vector<sh::ChainedPolygon> shapes;
  sh::add_polygons_to_chain(two_squares, {}, 0, shapes, 1.0);
  sh::add_polygons_to_chain(other, {}, 1, shapes, 1.0);
  const sh::LayerPolygonMap far = {{kWg, {{{0, 0}, {1e300, 0}, {0, 1}}}}};
  sh::add_polygons_to_chain(far, {}, 2, shapes, 1.0);

  std::vector<std::string> warnings;
  auto merged = sh::merge_chain_polygons_for_layer(shapes, kWg, 1.0, &warnings);
  ASSERT_EQ(merged.size(), 1u);  // chain 1 has nothing there, chain 2's shape is skipped
  ASSERT_EQ(merged.at(0).rings.size(), 1u);
  EXPECT_EQ(tessik_core::shorts::geometry::twice_signed_area(merged.at(0).rings[0]), 2 * 150);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("chain 2 on layer 1/0"), std::string::npos) << warnings[0];
}
