// Whole-file reading shared by the floor tools.
#pragma once

#include <cstddef>
#include <fstream>
#include <vector>

// Reads the whole file in one call; false when it cannot be opened or read.
inline bool read_all(const char* path, std::vector<char>& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size)) || size == 0;
}
