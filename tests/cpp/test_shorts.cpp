// Short detection: chains from the netlist, overlaps on short layers, the
// overlap filter's thresholds, and transitive shorts across connected layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "core/gds/transform.h"
#include "core/shorts/cell_polygons.h"
#include "core/shorts/geometry.h"
#include "core/shorts/short_detection.h"
#include "gds_writer.h"

namespace sh = tessik_core::shorts;
namespace geo = tessik_core::shorts::geometry;
using tessik_core::gds::ComponentPorts;
using tessik_core::gds::GdsData;
using tessik_core::netlist::types::Port;
using tessik_netlist::ExtractedNetlist;
using tessik_test::CellMeta;
using tessik_test::GdsWriter;

namespace {

using Ports = tessik_core::netlist::types::PortPositions;

const sh::Layer kWg{1, 0};
const sh::Layer kSlab{2, 0};
const sh::Layer kMetal{10, 0};
const sh::Layer kVia{11, 0};

GdsData load(const std::string& bytes) {
  auto gds = GdsData::load_bytes(bytes);
  EXPECT_TRUE(gds.ok()) << (gds.ok() ? "" : gds.error().message());
  return std::move(gds).value();
}

pl_netlist::Net net(const std::string& a, const std::string& b) {
  return {*pl_netlist::InstancePort::parse(a), *pl_netlist::InstancePort::parse(b)};
}

std::vector<std::string> texts(const std::vector<pl_netlist::InstancePort>& ports) {
  std::vector<std::string> out;
  for (const auto& p : ports) out.push_back(p.to_string());
  return out;
}

Port at(double x, double y) {
  Port p;
  p.x = x;
  p.y = y;
  return p;
}

double area(const tessik_core::shapes::Polygon& ring) {
  double a = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    a += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
  }
  return std::fabs(a) / 2;
}

// Devices with three ports each; each device cell draws the given rectangles.
struct Rect {
  sh::Layer layer;
  int32_t x0, y0, x1, y1;
};

struct Scene {
  GdsData gds;
  ExtractedNetlist netlist;
  ComponentPorts component_ports;
};

// One cell per device (cell "dev_<name>", component "dev"), placed at the
// origin of the top cell under its own name; `top` is drawn in the top cell.
Scene devices(const std::vector<std::pair<std::string, std::vector<Rect>>>& list,
              const std::vector<Rect>& top = {}, double dbu_m = 1e-9) {
  GdsWriter w(dbu_m);
  for (const auto& [name, rects] : list) {
    w.begin_cell("dev_" + name);
    for (const auto& r : rects) w.rect(r.layer.first, r.layer.second, r.x0, r.y0, r.x1, r.y1);
    w.end_cell();
  }
  w.begin_cell("top");
  for (const auto& [name, rects] : list) w.sref("dev_" + name, 0, 0, {.name = name});
  for (const auto& r : top) w.rect(r.layer.first, r.layer.second, r.x0, r.y0, r.x1, r.y1);
  w.end_cell();
  Scene s{load(w.finish()), {}, {{"dev", {"a", "b", "c"}}}};
  for (const auto& [name, rects] : list) s.netlist.instances[name] = "dev";
  return s;
}

std::vector<sh::ShortError> detect(const Scene& s, const std::vector<sh::Layer>& short_layers,
                                   const std::vector<sh::LayerPair>& connected,
                                   const Ports& ports = {},
                                   const std::unordered_map<std::string, std::string>& mapping = {},
                                   std::vector<std::string>* warnings = nullptr) {
  return sh::detect_shorts(s.gds, s.netlist, short_layers, connected, 0.1, ports, {},
                           s.component_ports, mapping, warnings);
}

}  // namespace

TEST(ShortsChains, DevicesRoutesLoneTwoPortsAndLoneInstances) {
  ExtractedNetlist n;
  for (const char* d : {"A", "B", "C"}) n.instances[d] = "mmi";
  for (const char* t : {"w1", "w2", "w3", "t1", "l1", "l2"}) n.instances[t] = "straight";
  n.instances["label"] = "logo";  // no ports anywhere
  n.instances["X"] = "unknown";   // not in the port table: its connected ports
  n.nets = {net("A,o2", "w1,o1"),  net("w1,o2", "w2,o1"), net("w2,o2", "B,o1"),
            net("A,o3", "w3,o1"),                          // ends open
            net("l1,o2", "l2,o1"), net("l2,o2", "l1,o1"),  // a loop of pieces only
            net("X,e1", "C,o1"),   net("X,e2", "C,o2"),   net("X,e3", "C,o3")};
  const ComponentPorts table{{"mmi", {"o1", "o2", "o3"}}, {"straight", {"o1", "o2"}}};
  const sh::ChainAssignment c = sh::assign_chains(n, table);

  EXPECT_EQ(c.chain_names, (std::vector<std::string>{"A", "B", "C", "X", "A,o2 -> B,o1",
                                                     "A,o3 -> ...", "t1", "l1", "l2", "label"}));
  EXPECT_EQ(texts(c.chain_ports[0]), (std::vector<std::string>{"A,o1", "A,o2", "A,o3"}));
  EXPECT_EQ(texts(c.chain_ports[3]), (std::vector<std::string>{"X,e1", "X,e2", "X,e3"}));
  EXPECT_EQ(texts(c.chain_ports[4]), (std::vector<std::string>{"A,o2", "B,o1"}));
  EXPECT_EQ(texts(c.chain_ports[5]), (std::vector<std::string>{"A,o3"}));
  EXPECT_TRUE(c.chain_ports[6].empty());
  EXPECT_EQ(texts(c.chain_ports[7]), (std::vector<std::string>{"l1,o2", "l1,o1"}));
  EXPECT_TRUE(c.chain_ports[9].empty());
  EXPECT_EQ(c.chain_of_instance.at("w1"), 4u);
  EXPECT_EQ(c.chain_of_instance.at("w2"), 4u);
  EXPECT_EQ(c.chain_of_instance.at("w3"), 5u);
  EXPECT_EQ(c.chain_of_instance.at("l2"), 8u);
  EXPECT_EQ(c.chain_of_instance.at("label"), 9u);
}

TEST(ShortsChains, RouteBackToItsOwnDeviceAndIntoAVisitedPiece) {
  ExtractedNetlist n;
  n.instances["A"] = "mmi";
  for (const char* t : {"w1", "w2", "w3"}) n.instances[t] = "straight";
  // A,o1 -> w1 -> A,o2 loops back to A; A,o3 -> w2 -> w3 -> w2 runs into
  // itself (w3's far side is joined to w2 again).
  n.nets = {net("A,o1", "w1,o1"), net("w1,o2", "A,o2"), net("A,o3", "w2,o1"), net("w2,o2", "w3,o1"),
            net("w3,o2", "w2,o1")};
  const sh::ChainAssignment c =
      sh::assign_chains(n, {{"mmi", {"o1", "o2", "o3"}}, {"straight", {"o1", "o2"}}});
  EXPECT_EQ(c.chain_names, (std::vector<std::string>{"A", "A,o1 -> A,o2", "A,o3 -> ..."}));
  EXPECT_EQ(texts(c.chain_ports[1]), (std::vector<std::string>{"A,o1", "A,o2"}));
  EXPECT_EQ(c.chain_of_instance.at("w3"), 2u);
}

TEST(ShortsDetect, SameLayerOverlapAndItsFilter) {
  // X is 2 x 2 um at the origin; Y's rectangle varies. Ports only where a
  // case puts one.
  struct Case {
    const char* what;
    Rect y;
    std::vector<std::pair<double, double>> ports;
    double expect_area;  // 0: no short
  };
  const std::vector<Case> cases = {
      {"1 x 1 um overlap", {kWg, 1000, 1000, 3000, 3000}, {}, 1.0},
      {"touching edge", {kWg, 2000, 0, 4000, 2000}, {}, 0},
      {"touching corner", {kWg, 2000, 2000, 4000, 4000}, {}, 0},
      {"30 x 30 nm: below 0.001", {kWg, 1970, 1970, 4000, 4000}, {}, 0},
      {"1 x 1000 nm: exactly 0.001", {kWg, 1999, 0, 4000, 1000}, {}, 0.001},
      {"other layer", {kSlab, 0, 0, 2000, 2000}, {}, 0},
      {"port far away", {kWg, 1000, 1000, 3000, 3000}, {{10, 10}}, 1.0},
  };
  for (const auto& c : cases) {
    const Scene s = devices({{"X", {{kWg, 0, 0, 2000, 2000}}}, {"Y", {c.y}}});
    Ports ports;
    for (size_t i = 0; i < c.ports.size(); ++i) {
      ports.insert_or_assign({"X", "p" + std::to_string(i)},
                             at(c.ports[i].first, c.ports[i].second));
    }
    const auto shorts = detect(s, {kWg}, {}, ports);
    if (c.expect_area == 0) {
      EXPECT_TRUE(shorts.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(shorts.size(), 1u) << c.what;
    const auto& e = shorts[0];
    EXPECT_EQ(e.chain1, "X") << c.what;
    EXPECT_EQ(e.chain2, "Y") << c.what;
    EXPECT_EQ(texts(e.chain1_ports), (std::vector<std::string>{"X,a", "X,b", "X,c"}));
    EXPECT_TRUE(e.through_chains.empty());
    ASSERT_EQ(e.overlap_polygons.size(), 1u) << c.what;
    EXPECT_EQ(e.overlap_polygons[0].front(), e.overlap_polygons[0].back()) << "closed ring";
    EXPECT_NEAR(area(e.overlap_polygons[0]), c.expect_area, 1e-12) << c.what;
  }
}

TEST(ShortsDetect, OverlapCentredNearAPortIsNoShort) {
  const Scene s =
      devices({{"X", {{kWg, 0, 0, 2000, 2000}}}, {"Y", {{kWg, 1000, 1000, 3000, 3000}}}});
  const auto bare = detect(s, {kWg}, {});
  ASSERT_EQ(bare.size(), 1u);
  // The centre is the mean of the closed ring's points, the first one twice.
  const auto& ring = bare[0].overlap_polygons.at(0);
  double cx = 0, cy = 0;
  for (const auto& [x, y] : ring) cx += x, cy += y;
  cx /= ring.size(), cy /= ring.size();

  const std::vector<std::tuple<double, double, bool>> offsets = {
      {0.05, -0.05, false}, {0.1, 0.1, false}, {-0.1, 0.0, false},
      {0.2, 0.0, true},     {0.0, -0.2, true}, {0.1001, 0.0, true}};
  for (const auto& [dx, dy, reported] : offsets) {
    const Ports ports{{{"Z", "o1"}, at(cx + dx, cy + dy)}};
    EXPECT_EQ(detect(s, {kWg}, {}, ports).size(), reported ? 1u : 0u) << dx << ", " << dy;
  }
}

TEST(ShortsDetect, PairReportedOnceAcrossShortLayersAndLayoutNamesMapped) {
  // The layout calls X "x_layout"; the mapping names it X.
  GdsWriter w;
  w.begin_cell("dev_X");
  w.rect(1, 0, 0, 0, 2000, 2000);
  w.rect(2, 0, 0, 0, 2000, 2000);
  w.end_cell();
  w.begin_cell("dev_Y");
  w.rect(1, 0, 1000, 1000, 3000, 3000);
  w.rect(2, 0, 1000, 1000, 3000, 3000);
  w.end_cell();
  w.begin_cell("top");
  w.sref("dev_X", 0, 0, {.name = "x_layout"});
  w.sref("dev_Y", 0, 0, {.name = "Y"});
  w.end_cell();
  Scene s{load(w.finish()), {}, {{"dev", {"a", "b", "c"}}}};
  s.netlist.instances["X"] = "dev";
  s.netlist.instances["Y"] = "dev";

  EXPECT_TRUE(detect(s, {}, {}).empty());
  EXPECT_TRUE(detect(s, {kWg, kSlab}, {}).empty()) << "x_layout has no chain without the mapping";
  const auto shorts = detect(s, {kWg, kSlab}, {}, {}, {{"x_layout", "X"}});
  ASSERT_EQ(shorts.size(), 1u);
  EXPECT_EQ(shorts[0].chain1, "X");
}

TEST(ShortsDetect, TransitiveShortsThroughTopCellPolygons) {
  // A via bar drawn in the top cell joins the metal of X and of Y.
  const std::vector<Rect> bar{{kVia, 1000, 0, 9000, 1000}};
  const Rect x_metal{kMetal, 0, 0, 2000, 1000};
  const Rect y_metal{kMetal, 8000, 0, 10000, 1000};

  const Scene both = devices({{"X", {x_metal}}, {"Y", {y_metal}}}, bar);
  for (const auto& pair : {sh::LayerPair{kMetal, kVia}, sh::LayerPair{kVia, kMetal}}) {
    const auto shorts = detect(both, {}, {pair});
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].chain1, "X");
    EXPECT_EQ(shorts[0].chain2, "Y");
    EXPECT_EQ(shorts[0].through_chains, (std::vector<std::string>{"top-cell polygons"}));
    ASSERT_EQ(shorts[0].overlap_polygons.size(), 2u);
    EXPECT_NEAR(area(shorts[0].overlap_polygons[0]), 1.0, 1e-12);
    EXPECT_NEAR(area(shorts[0].overlap_polygons[1]), 1.0, 1e-12);
  }
  // A same-layer check on metal alone sees nothing: X and Y do not touch.
  EXPECT_TRUE(detect(both, {kMetal}, {}).empty());

  // Only X reaches the bar: a short between X and the top-cell chain.
  const Scene one = devices({{"X", {x_metal}}}, bar);
  const auto shorts = detect(one, {}, {{kMetal, kVia}});
  ASSERT_EQ(shorts.size(), 1u);
  EXPECT_EQ(shorts[0].chain1, "X");
  EXPECT_EQ(shorts[0].chain2, "top-cell polygons");
  EXPECT_TRUE(shorts[0].chain2_ports.empty());
  EXPECT_TRUE(shorts[0].through_chains.empty());
  EXPECT_EQ(shorts[0].overlap_polygons.size(), 1u);
}

// Pairs found through the box sweep must be those of testing every pair. On
// rectangles the answer is plain arithmetic: an overlap of at least 1000
// square database units (0.001 square micrometres).
TEST(ShortsDetect, SweepFindsExactlyTheOverlappingPairs) {
  std::mt19937 rng(5);
  // Coarse coordinates, so that many rectangles touch without overlapping;
  // some long thin ones, so that boxes span the field.
  std::uniform_int_distribution<int32_t> pos(0, 80), len(1, 12), kind(0, 5);
  std::vector<std::pair<std::string, std::vector<Rect>>> list;
  std::vector<Rect> rects;
  for (int i = 0; i < 120; ++i) {
    const int32_t x = pos(rng) * 250, y = pos(rng) * 250;
    int32_t w = len(rng) * 250, h = len(rng) * 250;
    if (kind(rng) == 0) w = 20000;
    if (kind(rng) == 0) h = 1;
    rects.push_back({kWg, x, y, x + w, y + h});
    list.push_back({"d" + std::to_string(i), {rects.back()}});
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (size_t i = 0; i < rects.size(); ++i) {
    for (size_t j = i + 1; j < rects.size(); ++j) {
      const int64_t w = std::min(rects[i].x1, rects[j].x1) - std::max(rects[i].x0, rects[j].x0);
      const int64_t h = std::min(rects[i].y1, rects[j].y1) - std::max(rects[i].y0, rects[j].y0);
      if (w > 0 && h > 0 && w * h >= 1000) expected.insert({list[i].first, list[j].first});
    }
  }
  const Scene s = devices(list);
  std::set<std::pair<std::string, std::string>> found;
  for (const auto& e : detect(s, {kWg}, {})) {
    EXPECT_TRUE(found.insert({e.chain1, e.chain2}).second) << "reported twice";
  }
  EXPECT_GT(expected.size(), 50u);
  EXPECT_EQ(found, expected);
}

TEST(ShortsDetect, ShapesBeyondTheGridAreSkippedWithAWarning) {
  // A database unit of 10 km: coordinates of a few units are beyond the
  // grid. Two overlapping shapes there give warnings, not a short.
  const Scene s = devices(
      {{"X", {{kWg, 0, 0, 2000000, 2000000}}}, {"Y", {{kWg, 1000000, 1000000, 3000000, 3000000}}}},
      {}, 1e4);
  std::vector<std::string> warnings;
  EXPECT_TRUE(detect(s, {kWg}, {}, {}, {}, &warnings).empty());
  EXPECT_EQ(warnings.size(), 2u);
}

// Pruning by boxes, skipping boxes that only touch and uniting a chain only
// when a pair needs it must give what testing every pair of eagerly united
// chains gives. Turned, mirrored cells with several overlapping shapes each,
// on a short layer and across a connected pair.
TEST(ShortsDetect, PrunedPairsEqualEveryPair) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> pos(0, 40000), size(500, 6000), turn(0, 7);
  std::uniform_real_distribution<double> angle(0, 360);
  const std::vector<sh::Layer> layers = {kWg, kMetal, kVia};
  GdsWriter w;
  const int kDevices = 70;
  for (int i = 0; i < kDevices; ++i) {
    w.begin_cell("dev_" + std::to_string(i));
    for (const auto& l : layers) {
      for (int k = 0; k < 2; ++k) {
        // A quadrilateral, sometimes crossing itself (a bow tie).
        const int32_t x = pos(rng) / 8, y = pos(rng) / 8, a = size(rng), b = size(rng);
        std::vector<tessik_test::Point> q = {{x, y}, {x + a, y}, {x + a, y + b}, {x, y + b}};
        if (turn(rng) == 0) std::swap(q[2], q[3]);
        q.push_back(q.front());
        w.boundary(static_cast<int16_t>(l.first), static_cast<int16_t>(l.second), q);
      }
    }
    w.end_cell();
  }
  w.begin_cell("top");
  for (int i = 0; i < kDevices; ++i) {
    const double a = turn(rng) < 4 ? 90.0 * turn(rng) : angle(rng);
    w.sref("dev_" + std::to_string(i), pos(rng), pos(rng),
           {.angle = a, .mirror = turn(rng) < 3, .name = "d" + std::to_string(i)});
  }
  w.end_cell();
  Scene s{load(w.finish()), {}, {{"dev", {"a", "b", "c"}}}};
  for (int i = 0; i < kDevices; ++i) s.netlist.instances["d" + std::to_string(i)] = "dev";

  // Every pair, from the stage functions.
  const sh::ChainAssignment chains = sh::assign_chains(s.netlist, s.component_ports);
  sh::CellPolygonCache cache;
  std::vector<sh::ChainedPolygon> shapes;
  for (const auto& inst : s.gds.get_cell("top")->instances) {
    sh::add_polygons_to_chain(
        cache.get(s.gds, inst.cell_name, layers), tessik_core::gds::PlacementTransform{}.then(inst),
        chains.chain_of_instance.at(std::string(inst.name)), shapes, s.gds.dbu);
  }
  const double scale = geo::grid_units_per_um(s.gds.dbu);
  auto overlaps = [&](const auto& a, const auto& b) {
    std::vector<tessik_core::shapes::Polygon> out;
    if (!geo::intersects(a, b)) return out;
    const auto pieces = geo::intersection(a, b, nullptr);
    EXPECT_TRUE(pieces.has_value());
    for (const auto& piece : pieces.value_or(std::vector<geo::Piece>{})) {
      auto area = geo::twice_signed_area(piece.outer);
      for (const auto& hole : piece.holes) {
        const auto h = geo::twice_signed_area(hole);
        area -= h < 0 ? -h : h;
      }
      if ((area < 0 ? -area : area) >= 2 * 0.001 * scale * scale) {
        out.push_back(geo::from_grid(piece.outer, scale));
      }
    }
    return out;
  };
  std::vector<sh::ShortError> expected;
  const auto wg = sh::merge_chain_polygons_for_layer(shapes, kWg, scale);
  for (auto a = wg.begin(); a != wg.end(); ++a) {
    for (auto b = std::next(a); b != wg.end(); ++b) {
      auto o = overlaps(a->second, b->second);
      if (o.empty()) continue;
      expected.push_back({chains.chain_names[a->first],
                          chains.chain_names[b->first],
                          o,
                          chains.chain_ports[a->first],
                          chains.chain_ports[b->first],
                          {}});
    }
  }
  const size_t same_layer = expected.size();
  const auto metal = sh::merge_chain_polygons_for_layer(shapes, kMetal, scale);
  const auto via = sh::merge_chain_polygons_for_layer(shapes, kVia, scale);
  std::vector<sh::CrossLayerEdge> edges;
  for (size_t x = 0; x < chains.chain_names.size(); ++x) {
    for (size_t y = x + 1; y < chains.chain_names.size(); ++y) {
      std::vector<tessik_core::shapes::Polygon> o;
      if (metal.count(x) && via.count(y)) o = overlaps(metal.at(x), via.at(y));
      if (metal.count(y) && via.count(x)) {
        auto more = overlaps(metal.at(y), via.at(x));
        o.insert(o.end(), more.begin(), more.end());
      }
      if (!o.empty()) edges.push_back({o, x, y});
    }
  }
  auto transitive = sh::detect_transitive_cross_layer_shorts(edges, chains);
  expected.insert(expected.end(), transitive.begin(), transitive.end());

  EXPECT_GT(same_layer, 40u);
  EXPECT_GT(edges.size(), 40u);
  const auto found = detect(s, {kWg}, {{kMetal, kVia}});
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], expected[i]) << "short " << i;
}
