/*
 * Builds the GDS seeds in memory, one block and one fresh GdsWriter per layout, each returned as a
 * named FuzzSeed. Inside a block, begin_cell opens a cell, element calls chain on the writer they
 * return, end_cell closes it, context_info attaches port, pin and cross-section metadata per cell,
 * and finish yields the bytes.
 */
#include "gds_seeds.h"

#include "gds_writer.h"

using namespace tessik_test;

std::vector<FuzzSeed> gds_seeds() {
  std::vector<FuzzSeed> seeds;
  {
    GdsWriter w;
    // Cell "wg" holds one element of each kind: rect, path, text, box and node.
    w.begin_cell("wg").rect(1, 0, 0, -250, 10000, 250).path(2, 0, 100, {{0, 0}, {5, 5}});
    w.text(10, 0, 0, 0, "o1", {.angle = 90}).box(3, 0, {{0, 0}, {1, 1}}).node(4, 0, {{0, 0}});
    w.end_cell();
    w.begin_cell("top");
    // The placement sets every transform option at once (angle, mirror, magnification) and a name;
    // the aref below is a 2 by 3 array that carries a property.
    w.sref("wg", 0, 0, {.angle = 90, .mirror = true, .magnification = 2, .name = "w1"});
    w.aref("wg", 2, 3, {0, 0}, {200, 0}, {0, 300}, {.properties = {{3, "x"}}});
    w.end_cell();
    // Port "o1" names cross-section "xs", which the cross_sections entry defines; pin "p" lists
    // ports 0 and 1.
    w.context_info({CellMeta{.cell = "wg",
                             .ports = {{.name = "o1", .rotation = 180, .cross_section = "xs"},
                                       {.name = "o2", .x = 10000}},
                             .pins = {{.name = "p", .ports = {0, 1}}},
                             .cross_sections = {{"xs", 500}}}});
    seeds.push_back({"chip.gds", w.finish()});
  }
  {
    // Two straights end to end inside a sub-cell placed twice: nets, top
    // ports and opened instances when extracted.
    GdsWriter w;
    // Port "o2" of "pair" sits at x 20000, where the second straight (placed at 10000, 10000 long)
    // ends.
    w.begin_cell("straight").rect(1, 0, 0, -250, 10000, 250).end_cell();
    w.begin_cell("pair").sref("straight", 0, 0, {.name = "s1"});
    w.sref("straight", 10000, 0, {.name = "s2"}).end_cell();
    w.begin_cell("top").sref("pair", 0, 0, {.name = "p1"});
    // The second pair is turned by 180 degrees.
    w.sref("pair", 20000, 0, {.angle = 180, .name = "p2"}).end_cell();
    w.context_info(
        {CellMeta{.cell = "straight",
                  .ports = {{.name = "o1", .rotation = 180}, {.name = "o2", .x = 10000}}},
         CellMeta{.cell = "pair",
                  .ports = {{.name = "o1", .rotation = 180}, {.name = "o2", .x = 20000}}}});
    seeds.push_back({"hierarchy.gds", w.finish()});
  }
  {
    // The writer is given 5e-9 instead of its default.
    GdsWriter w(5e-9);
    // "a" places "b" and "b" places "a", so the references form a cycle; the 45.5 degree angle is
    // not a multiple of 90.
    w.begin_cell("a").sref("b", -5, 7, {.angle = 45.5});
    w.begin_cell("b").sref("a", 0, 0, {.mirror = true});
    seeds.push_back({"cycle.gds", w.finish()});
  }
  {
    GdsWriter w;
    // Both cell names and the instance and port names carry a byte above 0x7F.
    w.begin_cell("caf\xe9").rect(1, 0, 0, 0, 5, 5).end_cell();
    w.begin_cell("top").sref("caf\xe9", 0, 0, {.name = "n\xe9"});
    w.context_info({CellMeta{.cell = "caf\xe9", .ports = {{.name = "o\xe9"}}}});
    seeds.push_back({"latin1.gds", w.finish()});
  }
  {
    GdsWriter w;
    w.begin_cell("empty");
    seeds.push_back({"minimal.gds", w.finish()});
  }
  return seeds;
}
