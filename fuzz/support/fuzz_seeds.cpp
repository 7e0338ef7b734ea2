#include "fuzz_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// libFuzzer calls this before it reads its own flags; the seed flag is
// handled here and never reaches it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static constexpr const char kFlag[] = "-tessik_write_seeds=";
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    if (std::strncmp(arg, kFlag, sizeof kFlag - 1) != 0) continue;
    const std::string dir = arg + sizeof kFlag - 1;
    int failures = 0;
    for (const FuzzSeed& seed : fuzz_seeds()) {
      const std::string path = dir + "/" + seed.name;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr ||
          std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size()) {
        std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
        ++failures;
      }
      if (f != nullptr) std::fclose(f);
    }
    std::exit(failures == 0 ? 0 : 1);
  }
  return 0;
}
