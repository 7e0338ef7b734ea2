// Writes a few well-formed layouts into a directory as a seed corpus for
// fuzz_gds: every element kind, transformations, arrays, properties and
// port/pin metadata, so mutations start from deep inside the format.
#include <cstdio>
#include <string>

#include "gds_writer.h"

using namespace tessik_test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  auto save = [&](const char* name, const std::string& bytes) {
    if (!GdsWriter::write_file(dir + "/" + name + ".gds", bytes)) ++failures;
  };

  {
    GdsWriter w;
    w.begin_cell("wg").rect(1, 0, 0, -250, 10000, 250).path(2, 0, 100, {{0, 0}, {5, 5}});
    w.text(10, 0, 0, 0, "o1", {.angle = 90}).box(3, 0, {{0, 0}, {1, 1}}).node(4, 0, {{0, 0}});
    w.end_cell();
    w.begin_cell("top");
    w.sref("wg", 0, 0, {.angle = 90, .mirror = true, .magnification = 2, .name = "w1"});
    w.aref("wg", 2, 3, {0, 0}, {200, 0}, {0, 300}, {.properties = {{3, "x"}}});
    w.end_cell();
    w.context_info({CellMeta{.cell = "wg",
                             .ports = {{.name = "o1", .rotation = 180, .cross_section = "xs"},
                                       {.name = "o2", .x = 10000}},
                             .pins = {{.name = "p", .ports = {0, 1}}},
                             .cross_sections = {{"xs", 500}}}});
    save("chip", w.finish());
  }
  {
    GdsWriter w(5e-9);
    w.begin_cell("a").sref("b", -5, 7, {.angle = 45.5});
    w.begin_cell("b").sref("a", 0, 0, {.mirror = true});
    save("cycle", w.finish());
  }
  {
    GdsWriter w;
    w.begin_cell("empty");
    save("minimal", w.finish());
  }
  return failures == 0 ? 0 : 1;
}
