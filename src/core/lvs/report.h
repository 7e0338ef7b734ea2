// The LVS report: the flat, serialisable form of an LvsResult. Every value
// is plain text (or coordinates, for shorts), copied out of the result, so
// the report outlives it. Written as pretty JSON or block YAML with the
// fields in declaration order; empty lists of the report and absent
// optional fields leave no key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/lvs/result.h"

namespace tessik_core::lvs {

struct InstanceErrorReport {
  // "missing_in_layout", "missing_in_schematic" or "component_mismatch".
  std::string error_type;
  std::string name;
  std::optional<std::string> component;            // the two missing kinds
  std::optional<std::string> schematic_component;  // component_mismatch
  std::optional<std::string> layout_component;     // component_mismatch

  static InstanceErrorReport from(const InstanceError& error);
  friend bool operator==(const InstanceErrorReport&, const InstanceErrorReport&) = default;
};

// The facts of a pair of layout ports (explained runs). `from` is written
// only for an open error of several ports (the one measured from); `types`
// and `widths` only when both ports have one.
struct PortPairReport {
  std::optional<std::string> port;  // the other port (near ports)
  std::optional<std::string> from;
  int64_t dx_nm = 0;
  int64_t dy_nm = 0;
  double rotation_difference = 0.0;
  std::optional<std::vector<std::string>> types;
  std::optional<std::vector<double>> widths;
  std::vector<std::string> reasons;  // written even when empty

  friend bool operator==(const PortPairReport&, const PortPairReport&) = default;
};

struct NetErrorReport {
  std::string error_type;                       // "missing_in_layout" or "missing_in_schematic"
  std::vector<std::string> ports;               // reference texts; written even when empty
  std::optional<PortPairReport> explanation{};  // explained runs

  static NetErrorReport from(const NetError& error);
  friend bool operator==(const NetErrorReport&, const NetErrorReport&) = default;
};

struct PortErrorReport {
  // "missing_in_layout", "missing_in_schematic" or "mismatch".
  std::string error_type;
  std::string name;
  std::optional<std::string> instance_port;   // the two missing kinds
  std::optional<std::string> schematic_port;  // mismatch
  std::optional<std::string> layout_port;     // mismatch

  static PortErrorReport from(const PortError& error);
  friend bool operator==(const PortErrorReport&, const PortErrorReport&) = default;
};

struct OpenErrorReport {
  std::vector<std::string> instance_ports;  // "instance,port"; written even when empty
  // Explained runs; written even when empty.
  std::optional<std::vector<PortPairReport>> near{};

  static OpenErrorReport from(const OpenError& error);
  friend bool operator==(const OpenErrorReport&, const OpenErrorReport&) = default;
};

struct ShortErrorReport {
  std::string chain1;
  std::string chain2;
  std::vector<Polygon> overlap_polygons;  // written even when empty
  std::vector<std::string> through_chains;

  static ShortErrorReport from(const ShortError& error);
  friend bool operator==(const ShortErrorReport&, const ShortErrorReport&) = default;
};

struct WidthErrorReport {
  std::vector<std::string> ports;  // the two connected ports
  std::vector<double> widths;      // micrometres, in port order

  static WidthErrorReport from(const WidthError& error);
  friend bool operator==(const WidthErrorReport&, const WidthErrorReport&) = default;
};

struct LvsReport {
  bool ok = true;
  // The number of records in the lists, written or not.
  std::uint64_t error_count = 0;
  std::vector<InstanceErrorReport> instance_errors;
  std::vector<NetErrorReport> net_errors;
  std::vector<PortErrorReport> port_errors;
  std::vector<OpenErrorReport> open_errors;
  std::vector<ShortErrorReport> short_errors;
  std::vector<WidthErrorReport> width_errors{};

  // Pretty JSON (two-space indentation, no trailing newline) / block YAML
  // (ending in a newline). Floats read back exactly. Text that the writers
  // cannot encode (invalid UTF-8) is a SerializationError.
  Result<std::string> to_json() const;
  Result<std::string> to_yaml() const;

  friend bool operator==(const LvsReport&, const LvsReport&) = default;
};

}  // namespace tessik_core::lvs
