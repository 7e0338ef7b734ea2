/*
 * Implements the LVS test helpers: a scratch folder made with mkdtemp and deleted recursively on
 * destruction, a YAML schematic loader that reports a test failure instead of propagating the
 * error, and compact(), which rewrites extracted nets into parallel instance-row and port-name-id
 * arrays.
 */
#include "lvs_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace tessik_test {

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // mkdtemp fills in the six X characters of the writable buffer and creates the folder.
  path_ = mkdtemp(tmpl.data());
}

TempDir::~TempDir() { fs::remove_all(path_); }

fs::path TempDir::write(const std::string& name, const std::string& bytes) const {
  const fs::path p = path_ / name;
  EXPECT_TRUE(GdsWriter::write_file(p.string(), bytes));
  return p;
}

pl_netlist::RecursiveNetlist schematic(const std::string& yaml) {
  auto s = pl_netlist::schematic_from_yaml(yaml);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return s.ok() ? std::move(s).value() : pl_netlist::RecursiveNetlist{};
}

pl_netlist::InstancePort ip(const std::string& instance, const std::string& port) {
  return {instance, port};
}

CellMeta two_port(const std::string& cell, int64_t length) {
  return {.cell = cell,
          .ports = {{.name = "o1", .x = 0, .y = 0, .rotation = 180},
                    {.name = "o2", .x = length, .y = 0, .rotation = 0}}};
}

tessik_core::netlist::types::ExtractionResult compact(
    tessik_core::netlist::types::ExtractionResult r) {
  r.net_rows.clear();
  r.net_ports.clear();
  r.port_names.clear();
  auto add = [&r](const pl_netlist::InstancePort& end) {
    const auto it = r.netlist.instances.find(end.instance);
    EXPECT_NE(it, r.netlist.instances.end()) << end.instance;
    // The row is the instance's position in the table.
    r.net_rows.push_back(static_cast<uint32_t>(it - r.netlist.instances.begin()));
    auto name = std::find(r.port_names.begin(), r.port_names.end(), end.port);
    // Port names get ids in first-seen order: nets (a,o1)-(b,o2) and (b,o2)-(c,o1) give o1=0, o2=1
    // and net_ports 0,1,1,0.
    if (name == r.port_names.end()) name = r.port_names.insert(name, end.port);
    r.net_ports.push_back(static_cast<uint32_t>(name - r.port_names.begin()));
  };
  // Net k fills positions 2k (p1) and 2k+1 (p2).
  for (const auto& net : r.netlist.nets) {
    add(net.p1);
    add(net.p2);
  }
  r.netlist.nets.clear();
  return r;
}

}  // namespace tessik_test
