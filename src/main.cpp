// Native `tessik` executable: the same command line as the Python console
// script, for C++ tests and benchmarks.
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv, argv + argc);
  tessik_cli::RunOutcome outcome = tessik_cli::run(args, {std::cout, std::cerr});
  std::cout.flush();
  std::cerr.flush();
  return outcome.exit_status;
}
