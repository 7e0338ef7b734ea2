// Builders shared by the whole-LVS tests: a scratch folder for layouts,
// schematics parsed from YAML text, and the usual two-port cell metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/extract/types.h"
#include "gds_writer.h"
#include "schematic/netlist.h"

namespace tessik_test {

// A fresh folder under the system temp folder, removed with its files.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `bytes` to `name` in the folder (a test failure if it cannot) and returns the path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// The schematic in `yaml`; a test failure (and an empty netlist) when it does not parse.
pl_netlist::RecursiveNetlist schematic(const std::string& yaml);

pl_netlist::InstancePort ip(const std::string& instance, const std::string& port);

// The schematic of the usual test chip, in - d1 - ... - d2 - out: devices
// d1 and d2 (component "dev") joined d1,o2 to d2,o1, placed at (0, 0) and
// (21, 0); the chip's ports "in" and "out" on their outer ends.
inline constexpr const char* kChipSchematic = R"(
chip:
  instances:
    d1: {component: dev}
    d2: {component: dev}
  connections:
    d1,o2: d2,o1
  ports:
    in: d1,o1
    out: d2,o2
  placements:
    d1: {x: 0, y: 0}
    d2: {x: 21, y: 0}
)";

// A two-port cell, `length` nm long: o1 at the origin facing west, o2 at
// (length, 0) facing east.
CellMeta two_port(const std::string& cell, int64_t length);

// `r` with its nets in the compact form the LVS run extracts them in (rows
// and port-name ids, `netlist.nets` empty). Every net end must name an
// instance of the table.
tessik_core::netlist::types::ExtractionResult compact(
    tessik_core::netlist::types::ExtractionResult r);

}  // namespace tessik_test
