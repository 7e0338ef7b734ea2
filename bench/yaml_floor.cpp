// The floor for any reader built on libyaml's event API: read the whole file
// into memory, then run the parser's bare event loop over it (parse an
// event, delete it, until the end of the stream). Nothing else happens to
// the events, so a reader's time over this floor is what it spends on its
// own work (building records, typing scalars, writing output).
//
// Usage: yaml_floor FILE
// Prints "events E bytes B" and exits 0, or the parser's error and exits 1.
#include <yaml.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "read_all.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: yaml_floor FILE\n";
    return 2;
  }
  std::vector<char> data;
  if (!read_all(argv[1], data)) {
    std::cerr << "Error: cannot read " << argv[1] << "\n";
    return 1;
  }
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    std::cerr << "Error: cannot initialise the YAML parser\n";
    return 1;
  }
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size());
  std::uint64_t events = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      std::cerr << "Error: " << (parser.problem ? parser.problem : "YAML syntax error")
                << " at line " << parser.problem_mark.line + 1 << "\n";
      yaml_parser_delete(&parser);
      return 1;
    }
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    ++events;
    if (end) break;
  }
  yaml_parser_delete(&parser);
  std::cout << "events " << events << " bytes " << data.size() << "\n";
  return 0;
}
