// The result of one LVS comparison: five lists of differences and the pass
// flag. The comparison writes it, the refinement passes rewrite it in place,
// short detection fills `short_errors`, and the reports read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/gds/gds_data.h"
#include "core/shapes.h"
#include "core/shorts/short_error.h"
#include "netlist/extracted_netlist.h"
#include "schematic/netlist.h"

namespace tessik_core::netlist::types {
struct ExtractionResult;
struct Port;
class PortPositions;
}  // namespace tessik_core::netlist::types

namespace tessik_rdb {
struct ReportDatabase;
}

namespace tessik_core::lvs {

using pl_netlist::InstancePort;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::InstancePortRef;

// (component name, interchangeable port names): the listed ports of every
// instance of that component may stand in for each other.
using EquivalentGroup = std::pair<std::string, std::vector<std::string>>;
using EquivalentGroups = gds::EquivalentPortGroups;
static_assert(std::is_same_v<EquivalentGroups::value_type, EquivalentGroup>);

struct InstanceError {
  // A schematic instance with no layout instance of that name.
  struct MissingInLayout {
    std::string name;
    std::string component;  // the schematic's
    friend bool operator==(const MissingInLayout&, const MissingInLayout&) = default;
  };
  // A layout instance with no schematic instance of that name.
  struct MissingInSchematic {
    std::string name;
    std::string component;  // the layout's
    friend bool operator==(const MissingInSchematic&, const MissingInSchematic&) = default;
  };
  struct ComponentMismatch {
    std::string name;
    std::string schematic_component;
    std::string layout_component;
    friend bool operator==(const ComponentMismatch&, const ComponentMismatch&) = default;
  };

  std::variant<MissingInLayout, MissingInSchematic, ComponentMismatch> value;

  const std::string& name() const {
    return std::visit([](const auto& e) -> const std::string& { return e.name; }, value);
  }
  friend bool operator==(const InstanceError&, const InstanceError&) = default;
};

// What the layout says about two of its ports against the rules of the
// port matching: how far apart they are, how they face, their types and
// widths, and which rules kept them from connecting.
struct PortPairFacts {
  InstancePort from;  // the port measured from
  InstancePort port;  // the port measured to
  int64_t dx_nm = 0;  // port minus from, whole nanometres
  int64_t dy_nm = 0;
  // |rotation difference| in [0, 360); facing ports differ by 180.
  double rotation_difference = 0.0;
  std::optional<std::string> from_type, port_type;
  std::optional<double> from_width, port_width;  // micrometres
  // Failed rules, in this order: "distance", "not facing", "type",
  // "same instance".
  std::vector<std::string> reasons;
  friend bool operator==(const PortPairFacts&, const PortPairFacts&) = default;
};

struct NetError {
  enum class Kind { MissingInLayout, MissingInSchematic };

  Kind kind = Kind::MissingInLayout;
  // The comparison writes two Single references; refinement may merge more.
  std::vector<InstancePortRef> ports;
  // Explained runs: for a two-port connection missing in the layout whose
  // ports both exist there, the facts of that pair.
  std::optional<PortPairFacts> explanation{};

  // Exactly two Single references.
  bool is_two_port() const {
    return ports.size() == 2 && ports[0].is_single() && ports[1].is_single();
  }
  friend bool operator==(const NetError&, const NetError&) = default;
};

struct PortError {
  // A schematic top-level port that the layout lacks (the schematic's reference).
  struct MissingInLayout {
    std::string name;
    InstancePort instance_port;
    friend bool operator==(const MissingInLayout&, const MissingInLayout&) = default;
  };
  // A layout top-level port that the schematic lacks (the layout's reference).
  struct MissingInSchematic {
    std::string name;
    InstancePort instance_port;
    friend bool operator==(const MissingInSchematic&, const MissingInSchematic&) = default;
  };
  struct Mismatch {
    std::string name;
    InstancePort schematic_port;
    InstancePort layout_port;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };

  std::variant<MissingInLayout, MissingInSchematic, Mismatch> value;

  const std::string& name() const {
    return std::visit([](const auto& e) -> const std::string& { return e.name; }, value);
  }
  friend bool operator==(const PortError&, const PortError&) = default;
};

// Layout ports that nothing connects.
struct OpenError {
  std::vector<InstancePort> instance_ports;
  // Explained runs: the layout ports near the open ones that did not
  // connect, nearest first (at most kMaxNearPorts).
  std::optional<std::vector<PortPairFacts>> near{};
  friend bool operator==(const OpenError&, const OpenError&) = default;
};

using shapes::Point;
using shapes::Polygon;
using shorts::ShortError;

// A connection whose two ports have widths that differ by more than 1 nm.
struct WidthError {
  InstancePort port1;
  InstancePort port2;
  double width1 = 0.0;  // micrometres
  double width2 = 0.0;
  friend bool operator==(const WidthError&, const WidthError&) = default;
};

struct LvsReport;

struct LvsResult {
  std::vector<InstanceError> instance_errors;
  std::vector<NetError> net_errors;
  std::vector<PortError> port_errors;
  std::vector<OpenError> open_errors;
  std::vector<ShortError> short_errors;
  // True exactly when all lists are empty (kept so by every pass).
  bool ok = true;
  // Filled only when widths are checked (`widths_checked`).
  std::vector<WidthError> width_errors{};
  // Connection widths were checked: the reports then show the width
  // category and count even when there is no width error.
  bool widths_checked = false;

  bool all_empty() const {
    return instance_errors.empty() && net_errors.empty() && port_errors.empty() &&
           open_errors.empty() && short_errors.empty() && width_errors.empty();
  }

  // Refinement passes; each rewrites the result in place and never fails.
  // Forgives open ports and missing connections that an equivalent port covers.
  void filter_equivalent_ports(const EquivalentGroups& groups, const ExtractedNetlist& schematic,
                               const netlist::types::ExtractionResult& extraction);
  // Its two halves, one after the other. The open half reads nothing but
  // the layout and returns what remains of `opens`, so a run can do it
  // beside the comparison; the net half then sets `ok`.
  static std::vector<OpenError> filter_equivalent_open_ports(
      std::vector<OpenError> opens, const EquivalentGroups& groups,
      const netlist::types::ExtractionResult& extraction);
  // Drops the open ports that the schematic leaves open too: ports of
  // instances the schematic has, on no net end and no top-level port of it.
  // Errors left without ports go.
  static std::vector<OpenError> filter_schematic_open_ports(std::vector<OpenError> opens,
                                                            const ExtractedNetlist& schematic);
  void filter_equivalent_net_errors(const EquivalentGroups& groups,
                                    const netlist::types::ExtractionResult& extraction);
  // Drops shorts, net and open errors that the schematic or the shorts explain.
  void filter_schematic_shorts(const ExtractedNetlist& schematic, const EquivalentGroups& groups);
  // Merges two-port net errors that differ only by an equivalent port.
  void merge_equivalent_port_net_errors(const ExtractedNetlist& schematic,
                                        const netlist::types::ExtractionResult& extraction,
                                        const EquivalentGroups& groups);
  // Merges two-port net errors of one kind that share ports into one per net.
  void merge_into_nets();

  // The flat, serialisable report (copies what it needs).
  LvsReport to_report() const;

  // The located report database: every item filed under `cell`, shapes at
  // the given port positions (micrometres) and schematic placements where
  // known (either table may be absent). Without `shorts_checked` the shorts
  // category is left out: an empty category reads as a check passed.
  tessik_rdb::ReportDatabase to_rdb_with_positions(
      const std::string& cell, const netlist::types::PortPositions* port_positions,
      const std::unordered_map<std::string, std::pair<double, double>>* placements,
      bool shorts_checked = true) const;

  friend bool operator==(const LvsResult&, const LvsResult&) = default;
};

}  // namespace tessik_core::lvs
