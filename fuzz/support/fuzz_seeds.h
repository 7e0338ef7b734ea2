// Seeds of the libFuzzer targets, built in code. Each target defines
// fuzz_seeds(); run as `fuzz_x -tessik_write_seeds=DIR` it writes them into
// DIR (one file per seed) and exits, so a run starts from well-formed input
// deep inside its format and no binary corpus is kept in the tree.
#pragma once

#include <string>
#include <vector>

struct FuzzSeed {
  std::string name;
  std::string bytes;
};

std::vector<FuzzSeed> fuzz_seeds();

// Stops the process so that the fuzzer records the input: a broken invariant
// is a crash like any other.
[[noreturn]] inline void fuzz_fail() { __builtin_trap(); }
