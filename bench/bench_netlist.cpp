// Netlist-format timings (not a test): generates its own inputs.
//
//   bench_netlist [instances=200000] [max_leaves=1000000]
//
// 1. A flat .pic.yml with `instances` instances (~150 bytes each: settings,
//    a connection, a placement), read and written back as YAML, compared
//    with libyaml's bare event loop over the same text (best of 3 each).
// 2. flatten_recursive + remove_twoports of a two-level hierarchy with 10^4
//    to `max_leaves` leaf instances, with the scaling factor per 10x.
// Peak memory (max RSS) is printed at the end.
#include <sys/resource.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "netlist/flatten.h"
#include "netlist/simplify.h"
#include "schematic/netlist.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn `repeats` times and returns the fastest wall time, which is less disturbed by other work
// than one run. Side effects happen on every run, so an assignment inside fn keeps the last run's
// value.
double seconds(const std::function<void()>& fn, int repeats = 3) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Builds the text with snprintf through a 256-byte buffer. Connections chain each instance's o2 to
// the next one's o1, giving n - 1 of them and none for n of 0 or 1. length_mmi cycles with i % 97,
// so i = 100 gives "3.5". The y value is -(i % 1000), and x is i * 10 plus 0.25.
std::string flat_pic_yml(size_t n) {
  std::string s;
  s.reserve(n * 160);
  char buf[256];
  s += "instances:\n";
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf,
                  "  mmi_%zu:\n    component: mmi1x2\n    settings:\n      gap_mmi: 0.25\n"
                  "      length_mmi: %zu.5\n      width_mmi: 2.5\n",
                  i, i % 97);
    s += buf;
  }
  s += "connections:\n";
  for (size_t i = 0; i + 1 < n; ++i) {
    std::snprintf(buf, sizeof buf, "  mmi_%zu,o2: mmi_%zu,o1\n", i, i + 1);
    s += buf;
  }
  s += "ports:\n  o1: mmi_0,o1\n";
  s += "placements:\n";
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "  mmi_%zu:\n    x: %zu.25\n    y: -%zu\n    rotation: 90\n", i,
                  i * 10, i % 1000);
    s += buf;
  }
  return s;
}

// Counts every event, including the final STREAM_END. A parse error ends the whole program with
// status 1. Each event is deleted at once, so the time is parsing alone.
size_t bare_event_loop(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  size_t events = 0;
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      std::fprintf(stderr, "libyaml error\n");
      std::exit(1);
    }
    // The type is read before yaml_event_delete releases the event.
    bool end = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
    ++events;
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return events;
}

// top: `subs` instances of "sub"; sub: a chain mmi - straight - straight -
// ... of `per_sub` leaves with its ends exposed; neighbouring subs joined.
std::string numbered(const char* stem, size_t i) {
  // The stem followed by i in decimal: ("w", 12) gives "w12".
  return std::string(stem).append(std::to_string(i));
}

// sub holds leaves w0 to w(per_sub-1), with every tenth one (w0, w10, ...) an "mmi" and the rest
// "straight". Consecutive leaves are joined o2 to o1 as nets. Its "out" port names w(per_sub-1),
// so per_sub is expected to be at least 1. top chains s0 to s(subs-1) from out to in, so the
// flattened design holds subs * per_sub leaves.
pl_netlist::RecursiveNetlist hierarchy(size_t subs, size_t per_sub) {
  using pl_netlist::Instance;
  using pl_netlist::InstancePort;
  pl_netlist::RecursiveNetlist s;
  pl_netlist::Netlist top, sub;
  for (size_t i = 0; i < per_sub; ++i) {
    std::string name = numbered("w", i);
    sub.instances.insert_or_assign(name, Instance{i % 10 == 0 ? "mmi" : "straight", {}, {}, false});
    if (i > 0) {
      sub.nets.push_back({InstancePort{numbered("w", i - 1), "o2"}, InstancePort{name, "o1"}});
    }
  }
  sub.ports.insert_or_assign("in", InstancePort{"w0", "o1"});
  sub.ports.insert_or_assign("out", InstancePort{numbered("w", per_sub - 1), "o2"});
  for (size_t k = 0; k < subs; ++k) {
    std::string name = numbered("s", k);
    top.instances.insert_or_assign(name, Instance{"sub", {}, {}, false});
    if (k > 0) {
      top.connections.insert_or_assign(InstancePort{numbered("s", k - 1), "out"},
                                       InstancePort{name, "in"});
    }
  }
  s.insert_or_assign("top", std::move(top));
  s.insert_or_assign("sub", std::move(sub));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Both sizes are parsed with strtoull, which gives 0 for text that is not a number.
  size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  size_t max_leaves = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;

  std::string text = flat_pic_yml(n);
  std::printf("flat .pic.yml: %zu instances, %.1f MB\n", n, text.size() / 1e6);
  size_t events = 0;
  // This time is the denominator of every ratio printed below.
  double bare = seconds([&] { events = bare_event_loop(text); });
  pl_netlist::Netlist netlist;
  // netlist keeps the last read, and the YAML and JSON writes below start from it.
  double read = seconds([&] { netlist = pl_netlist::netlist_from_yaml(text).value(); });
  std::string out;
  double write_yaml = seconds([&] { out = pl_netlist::netlist_to_yaml(netlist).value(); });
  // Times one read and one write together, the figure printed against the 2x budget.
  double read_write = seconds([&] {
    auto r = pl_netlist::netlist_from_yaml(text);
    out = pl_netlist::netlist_to_yaml(*r).value();
  });
  std::string json;
  double write_json = seconds([&] { json = pl_netlist::netlist_to_json(netlist).value(); });
  // Replaces netlist with the JSON round trip. The writes above have already been timed.
  double read_json = seconds([&] { netlist = pl_netlist::netlist_from_json(json).value(); });
  std::printf("  libyaml bare event loop   %7.3f s  (%zu events)\n", bare, events);
  std::printf("  read YAML                 %7.3f s  (%.2fx bare)\n", read, read / bare);
  std::printf("  write YAML                %7.3f s  (%.2fx bare)\n", write_yaml, write_yaml / bare);
  std::printf("  read + write YAML         %7.3f s  (%.2fx bare; budget 2x)\n", read_write,
              read_write / bare);
  std::printf("  write JSON (pretty)       %7.3f s\n", write_json);
  std::printf("  read JSON                 %7.3f s\n", read_json);
  // Checks that writing is a fixed point: the written text, read and written again, gives the same
  // text.
  std::printf("  written back unchanged: %s\n",
              out == pl_netlist::netlist_to_yaml(pl_netlist::netlist_from_yaml(out).value()).value()
                  ? "yes"
                  : "NO");

  std::printf("\nflatten + remove_twoports (1000 leaves per sub-component)\n");
  double previous = 0.0;
  // With the default maximum the loop runs for 10^4, 10^5 and 10^6 leaves. It stops at the last
  // such power not above max_leaves, so a maximum of 500000 runs only the first two steps.
  for (size_t leaves = 10000; leaves <= max_leaves; leaves *= 10) {
    // leaves / 1000 sub instances of 1000 leaves each: 10000 leaves gives 10 subs.
    pl_netlist::RecursiveNetlist s = hierarchy(leaves / 1000, 1000);
    tessik_netlist::ExtractedNetlist flat;
    // One run each (repeats = 1), because every step is ten times larger than the last.
    double t_flat = seconds([&] { flat = tessik_netlist::flatten_recursive(s, "top"); }, 1);
    tessik_netlist::ExtractedNetlist simple;
    double t_simp = seconds(
        [&] {
          simple =
              tessik_netlist::remove_twoports(flat, tessik_netlist::RemoveTwoportsFilter::all());
        },
        1);
    double total = t_flat + t_simp;
    std::printf("  %8zu leaves: flatten %7.3f s, simplify %7.3f s, %zu -> %zu instances", leaves,
                t_flat, t_simp, flat.instances.size(), simple.instances.size());
    // The growth of the total over the previous step. The first step prints none because previous
    // is still 0. Linear scaling would show about x10.
    if (previous > 0) std::printf("  (x%.1f per 10x)", total / previous);
    std::printf("\n");
    previous = total;
  }
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Kilobytes divided by 1024 gives megabytes.
  std::printf("\npeak memory (max RSS): %.0f MB\n", ru.ru_maxrss / 1024.0);
}
