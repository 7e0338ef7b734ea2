// The floor for any GDSII reader: read the whole file into memory and walk its
// record headers, counting records, structures and elements. No record body
// is decoded, so a reader's time over this floor is what it spends on real
// work (decoding, building cells, parsing metadata).
//
// Usage: gds_floor FILE
// Prints "records R structures S elements E bytes B" and exits 0, or an error
// naming the byte offset of the first malformed record and exits 1.
#include <cstdint>
#include <iostream>
#include <vector>

#include "read_all.h"

namespace {

constexpr std::uint8_t kBgnStr = 0x05;
constexpr std::uint8_t kEndEl = 0x11;
constexpr std::uint8_t kEndLib = 0x04;

struct Counts {
  std::uint64_t records = 0;
  std::uint64_t structures = 0;
  std::uint64_t elements = 0;
};

// Walks the 4-byte headers: 16-bit big-endian length (header included, even,
// at least 4), record type, data type. Stops after ENDLIB. Returns the offset
// of a malformed record, or -1 when the stream is well framed.
std::int64_t walk(const std::vector<char>& data, Counts& counts) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t pos = 0;
  while (pos + 4 <= n) {
    const std::size_t len = (static_cast<std::size_t>(p[pos]) << 8) | p[pos + 1];
    if (len < 4 || (len & 1U) != 0 || pos + len > n) return static_cast<std::int64_t>(pos);
    const std::uint8_t type = p[pos + 2];
    ++counts.records;
    if (type == kBgnStr) ++counts.structures;
    if (type == kEndEl) ++counts.elements;
    pos += len;
    if (type == kEndLib) return -1;
  }
  return static_cast<std::int64_t>(pos);  // ran out of data before ENDLIB
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gds_floor FILE\n";
    return 2;
  }
  std::vector<char> data;
  if (!read_all(argv[1], data)) {
    std::cerr << "Error: cannot read " << argv[1] << "\n";
    return 1;
  }
  Counts counts;
  const std::int64_t bad = walk(data, counts);
  if (bad >= 0) {
    std::cerr << "Error: malformed or truncated record at byte " << bad << "\n";
    return 1;
  }
  std::cout << "records " << counts.records << " structures " << counts.structures << " elements "
            << counts.elements << " bytes " << data.size() << "\n";
  return 0;
}
