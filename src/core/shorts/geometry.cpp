#include "core/shorts/geometry.h"

#include <algorithm>
#include <clipper.hpp>
#include <cmath>
#include <exception>
#include <utility>

namespace tessik_core::shorts::geometry {

namespace {

ClipperLib::Path to_path(const Ring& ring) {
  ClipperLib::Path path;
  path.reserve(ring.size());
  for (const auto& p : ring) path.emplace_back(p.x, p.y);
  return path;
}

Ring to_ring(const ClipperLib::Path& path) {
  Ring ring;
  ring.reserve(path.size());
  for (const auto& p : path) ring.push_back({p.X, p.Y});
  return ring;
}

int sign(Int128 v) { return (v > 0) - (v < 0); }

// Sign of (b - a) x (c - a): positive when c lies left of a->b.
int orient(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
  const Int128 abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y;
  return sign(abx * acy - aby * acx);
}

// c is collinear with a-b; whether it lies on the closed segment.
bool within(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
  return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
         c.y <= std::max(a.y, b.y);
}

// Closed segments p1-p2 and q1-q2 share a point.
bool segments_meet(const GridPoint& p1, const GridPoint& p2, const GridPoint& q1,
                   const GridPoint& q2) {
  const int d1 = orient(q1, q2, p1), d2 = orient(q1, q2, p2);
  const int d3 = orient(p1, p2, q1), d4 = orient(p1, p2, q2);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(q1, q2, p1)) || (d2 == 0 && within(q1, q2, p2)) ||
         (d3 == 0 && within(p1, p2, q1)) || (d4 == 0 && within(p1, p2, q2));
}

// Even-odd containment of a point that lies on no edge of the rings: parity
// of the edges crossed by the ray from p towards +x.
bool inside(const GridPoint& p, const std::vector<Ring>& rings) {
  bool in = false;
  for (const auto& ring : rings) {
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
      const GridPoint& a = ring[i];
      const GridPoint& b = ring[i + 1 == n ? 0 : i + 1];
      if ((a.y > p.y) == (b.y > p.y)) continue;
      // The crossing lies right of p when p is left of the upward edge (or
      // right of the downward one).
      const int o = orient(a, b, p);
      if (b.y > a.y ? o > 0 : o < 0) in = !in;
    }
  }
  return in;
}

struct Segment {
  GridPoint p;
  GridPoint q;
  Box box;
  int side;
};

void collect_segments(const std::vector<Ring>& rings, const Box& clip, int side,
                      std::vector<Segment>& out) {
  for (const auto& ring : rings) {
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
      Segment s{ring[i], ring[i + 1 == n ? 0 : i + 1], {}, side};
      s.box.add(s.p);
      s.box.add(s.q);
      if (s.box.touches(clip)) out.push_back(s);
    }
  }
}

// Drops repeated consecutive points (the closing point included).
Ring without_repeats(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const auto& p : ring) {
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

// +1 / -1 when the ring is a convex polygon without self-intersection, turning
// left / right at every vertex; 0 otherwise (collinear vertices included).
// Convex means every turn has the same sign and the edge directions go round
// exactly once, which shows as exactly two sign changes of the x direction.
int convex_orientation(const Ring& ring) {
  const size_t n = ring.size();
  if (n < 3) return 0;
  int turn = 0;
  int x_changes = 0;
  int last_dx = 0;
  int first_dx = 0;
  for (size_t i = 0; i < n; ++i) {
    const GridPoint& a = ring[i];
    const GridPoint& b = ring[(i + 1) % n];
    const GridPoint& c = ring[(i + 2) % n];
    const int o = orient(a, b, c);
    if (o == 0 || (turn != 0 && o != turn)) return 0;
    turn = o;
    const int dx = (b.x > a.x) - (b.x < a.x);
    if (dx != 0) {
      if (first_dx == 0) first_dx = dx;
      if (last_dx != 0 && dx != last_dx) ++x_changes;
      last_dx = dx;
    }
  }
  if (last_dx != 0 && first_dx != last_dx) ++x_changes;
  return x_changes == 2 ? turn : 0;
}

}  // namespace

void Box::add(const GridPoint& p) {
  if (empty()) {
    x0 = x1 = p.x;
    y0 = y1 = p.y;
    return;
  }
  x0 = std::min(x0, p.x);
  y0 = std::min(y0, p.y);
  x1 = std::max(x1, p.x);
  y1 = std::max(y1, p.y);
}

void Box::add(const Box& b) {
  if (b.empty()) return;
  add(GridPoint{b.x0, b.y0});
  add(GridPoint{b.x1, b.y1});
}

double grid_units_per_um(double dbu) {
  double scale = 1e4;
  if (std::isfinite(dbu) && dbu > 0.0) {
    const double wanted = 10.0 / dbu;
    while (scale < wanted && scale < 1e15) scale *= 10.0;
  }
  return scale;
}

std::optional<Ring> to_grid(const Polygon& ring, double scale) {
  Ring out;
  out.reserve(ring.size());
  constexpr double kLimit = static_cast<double>(kMaxGridCoordinate);
  for (const auto& [x, y] : ring) {
    const double gx = std::round(x * scale);
    const double gy = std::round(y * scale);
    // Written so that NaN fails too.
    if (!(std::fabs(gx) <= kLimit && std::fabs(gy) <= kLimit)) return std::nullopt;
    out.push_back({static_cast<int64_t>(gx), static_cast<int64_t>(gy)});
  }
  if (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

Polygon from_grid(const Ring& ring, double scale) {
  Polygon out;
  out.reserve(ring.size() + 1);
  for (const auto& p : ring) {
    out.emplace_back(static_cast<double>(p.x) / scale, static_cast<double>(p.y) / scale);
  }
  if (!ring.empty()) out.push_back(out.front());
  return out;
}

Box bounds(const Ring& ring) {
  Box box;
  for (const auto& p : ring) box.add(p);
  return box;
}

Box bounds(const std::vector<Ring>& rings) {
  Box box;
  for (const auto& r : rings) box.add(bounds(r));
  return box;
}

Int128 twice_signed_area(const Ring& ring) {
  Int128 sum = 0;
  const size_t n = ring.size();
  if (n < 3) return 0;
  // Relative to the first point, so that the products stay small.
  const GridPoint o = ring[0];
  for (size_t i = 1; i + 1 < n; ++i) {
    const Int128 ax = ring[i].x - o.x, ay = ring[i].y - o.y;
    const Int128 bx = ring[i + 1].x - o.x, by = ring[i + 1].y - o.y;
    sum += ax * by - ay * bx;
  }
  return sum;
}

std::optional<Region> unite(const std::vector<Ring>& rings, std::string* error) {
  // Each ring is first made into non-overlapping rings of its own even-odd
  // interior, outer rings counter-clockwise and holes clockwise, so that
  // every point has winding number 1 inside it and 0 outside. Summed over
  // all rings the winding number counts the rings covering a point, and the
  // non-zero fill of the sum is their union, in one pass. A convex ring is
  // its own interior and only needs turning counter-clockwise; anything else
  // goes through the library's even-odd simplification.
  //
  // Most shapes of a chain are convex and apart from each other (a pad, a
  // straight waveguide): such rings already are the region, and the library
  // is not called at all.
  try {
    {
      Region region;
      bool apart = true;
      std::vector<std::pair<Box, size_t>> boxes;
      for (const auto& raw : rings) {
        Ring ring = without_repeats(raw);
        const int turn = convex_orientation(ring);
        if (turn == 0) {
          apart = false;
          break;
        }
        if (turn < 0) std::reverse(ring.begin(), ring.end());
        boxes.emplace_back(bounds(ring), boxes.size());
        region.rings.push_back(std::move(ring));
      }
      if (apart) {
        std::sort(boxes.begin(), boxes.end(),
                  [](const auto& a, const auto& b) { return a.first.x0 < b.first.x0; });
        for (size_t i = 0; i < boxes.size() && apart; ++i) {
          for (size_t j = i + 1; j < boxes.size() && boxes[j].first.x0 <= boxes[i].first.x1; ++j) {
            if (boxes[i].first.touches(boxes[j].first)) {
              apart = false;
              break;
            }
          }
        }
      }
      if (apart) {
        for (const auto& b : boxes) region.box.add(b.first);
        return region;
      }
    }
    ClipperLib::Paths normalized;
    for (const auto& raw : rings) {
      Ring ring = without_repeats(raw);
      const int turn = convex_orientation(ring);
      if (turn != 0) {
        if (turn < 0) std::reverse(ring.begin(), ring.end());
        normalized.push_back(to_path(ring));
        continue;
      }
      if (ring.size() < 3) continue;
      ClipperLib::Paths simple;
      ClipperLib::SimplifyPolygon(to_path(ring), simple, ClipperLib::pftEvenOdd);
      for (auto& p : simple) normalized.push_back(std::move(p));
    }
    Region region;
    if (normalized.empty()) return region;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(normalized, ClipperLib::ptSubject, true);
    ClipperLib::Paths solution;
    if (!clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero,
                         ClipperLib::pftNonZero)) {
      if (error != nullptr) *error = "polygon union failed";
      return std::nullopt;
    }
    region.rings.reserve(solution.size());
    for (const auto& p : solution) region.rings.push_back(to_ring(p));
    region.box = bounds(region.rings);
    return region;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("polygon union failed: ") + e.what();
  } catch (...) {
    if (error != nullptr) *error = "polygon union failed";
  }
  return std::nullopt;
}

std::optional<std::vector<Piece>> intersection(const Region& a, const Region& b,
                                               std::string* error) {
  try {
    std::vector<Piece> pieces;
    if (a.empty() || b.empty() || !a.box.touches(b.box)) return pieces;
    ClipperLib::Clipper clipper;
    for (const auto& r : a.rings) clipper.AddPath(to_path(r), ClipperLib::ptSubject, true);
    for (const auto& r : b.rings) clipper.AddPath(to_path(r), ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    if (!clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd,
                         ClipperLib::pftEvenOdd)) {
      if (error != nullptr) *error = "polygon intersection failed";
      return std::nullopt;
    }
    // Outer rings with their holes; islands inside a hole are pieces of
    // their own. Walked with a stack: nesting depth is the input's.
    std::vector<const ClipperLib::PolyNode*> stack(tree.Childs.rbegin(), tree.Childs.rend());
    while (!stack.empty()) {
      const ClipperLib::PolyNode* outer = stack.back();
      stack.pop_back();
      Piece piece{to_ring(outer->Contour), {}};
      for (const auto* hole : outer->Childs) {
        piece.holes.push_back(to_ring(hole->Contour));
        for (auto it = hole->Childs.rbegin(); it != hole->Childs.rend(); ++it) {
          stack.push_back(*it);
        }
      }
      pieces.push_back(std::move(piece));
    }
    return pieces;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("polygon intersection failed: ") + e.what();
  } catch (...) {
    if (error != nullptr) *error = "polygon intersection failed";
  }
  return std::nullopt;
}

bool intersects(const std::vector<Ring>& a, const Box& box_a, const std::vector<Ring>& b,
                const Box& box_b) {
  if (!box_a.touches(box_b)) return false;
  const Box clip{std::max(box_a.x0, box_b.x0), std::max(box_a.y0, box_b.y0),
                 std::min(box_a.x1, box_b.x1), std::min(box_a.y1, box_b.y1)};

  // Edge against edge, only for edges that reach into the common box, by a
  // sweep over x: each edge meets the other side's edges still open at its
  // left end.
  std::vector<Segment> segments;
  collect_segments(a, clip, 0, segments);
  collect_segments(b, clip, 1, segments);
  std::sort(segments.begin(), segments.end(),
            [](const Segment& l, const Segment& r) { return l.box.x0 < r.box.x0; });
  std::vector<const Segment*> open[2];
  for (const auto& s : segments) {
    auto& other = open[1 - s.side];
    for (size_t i = 0; i < other.size();) {
      const Segment* t = other[i];
      if (t->box.x1 < s.box.x0) {
        other[i] = other.back();
        other.pop_back();
        continue;
      }
      if (t->box.touches(s.box) && segments_meet(s.p, s.q, t->p, t->q)) return true;
      ++i;
    }
    open[s.side].push_back(&s);
  }

  // No boundaries meet: the regions share a point only when a whole ring of
  // one lies inside the other, so one point per ring decides.
  for (const auto& r : a) {
    if (!r.empty() && clip.touches(Box{r[0].x, r[0].y, r[0].x, r[0].y}) && inside(r[0], b)) {
      return true;
    }
  }
  for (const auto& r : b) {
    if (!r.empty() && clip.touches(Box{r[0].x, r[0].y, r[0].x, r[0].y}) && inside(r[0], a)) {
      return true;
    }
  }
  return false;
}

}  // namespace tessik_core::shorts::geometry
