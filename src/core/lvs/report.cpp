/*
 * Turns an LvsResult into report records and writes them as JSON or YAML. to_report converts each
 * of the six error lists record by record through the report types' from functions and sums their
 * sizes into error_count. to_json and to_yaml then hand the report to one templated Emitter, which
 * calls the writer's key, map and sequence methods directly, so both formats share one field order
 * and one set of omissions. Absent optional strings and empty report lists produce no key at all.
 * A writer failure comes back as a serialization error, not as partial text.
 */
#include "core/lvs/report.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/json_writer.h"
#include "base/overloaded.h"
#include "base/yaml_writer.h"

namespace tessik_core::lvs {

namespace {

// The same field order and omissions for both writers, straight from the
// records: no document tree, so a large report costs one pass.
template <class W>
class Emitter {
 public:
  explicit Emitter(W& w) : w_(w) {}

  // ok and error_count are always written first, then the lists in a fixed order; a report with no
  // errors is just those two keys.
  void report(const LvsReport& r) {
    w_.begin_map();
    w_.key("ok");
    w_.boolean(r.ok);
    w_.key("error_count");
    w_.u64(r.error_count);
    list("instance_errors", r.instance_errors, [&](const InstanceErrorReport& e) {
      w_.begin_map();
      field("error_type", e.error_type);
      field("name", e.name);
      field("component", e.component);
      field("schematic_component", e.schematic_component);
      field("layout_component", e.layout_component);
      w_.end_map();
    });
    list("net_errors", r.net_errors, [&](const NetErrorReport& e) {
      w_.begin_map();
      field("error_type", e.error_type);
      texts("ports", e.ports);
      // The key appears only when the net error carried an explanation; port and from are left out
      // of it because pair_report leaves them unset for net errors.
      if (e.explanation) {
        w_.key("explanation");
        pair(*e.explanation);
      }
      w_.end_map();
    });
    list("port_errors", r.port_errors, [&](const PortErrorReport& e) {
      w_.begin_map();
      field("error_type", e.error_type);
      field("name", e.name);
      field("instance_port", e.instance_port);
      field("schematic_port", e.schematic_port);
      field("layout_port", e.layout_port);
      w_.end_map();
    });
    list("open_errors", r.open_errors, [&](const OpenErrorReport& e) {
      w_.begin_map();
      texts("instance_ports", e.instance_ports);
      // An absent near writes no key, but a present and empty one writes an empty sequence.
      if (e.near) {
        w_.key("near");
        w_.begin_seq();
        for (const auto& p : *e.near) pair(p);
        w_.end_seq();
      }
      w_.end_map();
    });
    list("short_errors", r.short_errors, [&](const ShortErrorReport& e) {
      w_.begin_map();
      field("chain1", e.chain1);
      field("chain2", e.chain2);
      // Always written, even when empty; each polygon is a sequence of [x, y] sequences, so there
      // are three levels of nesting.
      w_.key("overlap_polygons");
      w_.begin_seq();
      for (const auto& polygon : e.overlap_polygons) {
        w_.begin_seq();
        for (const auto& [x, y] : polygon) {
          w_.begin_seq();
          w_.f64(x);
          w_.f64(y);
          w_.end_seq();
        }
        w_.end_seq();
      }
      w_.end_seq();
      // Unlike the ports lists, through_chains is dropped when empty.
      if (!e.through_chains.empty()) texts("through_chains", e.through_chains);
      w_.end_map();
    });
    list("width_errors", r.width_errors, [&](const WidthErrorReport& e) {
      w_.begin_map();
      texts("ports", e.ports);
      numbers("widths", e.widths);
      w_.end_map();
    });
    w_.end_map();
  }

 private:
  void field(const char* key, const std::string& value) {
    w_.key(key);
    w_.str(value);
  }
  // An empty optional writes neither the key nor a value.
  void field(const char* key, const std::optional<std::string>& value) {
    if (value) field(key, *value);
  }
  void numbers(const char* key, const std::vector<double>& values) {
    w_.key(key);
    w_.begin_seq();
    for (double v : values) w_.f64(v);
    w_.end_seq();
  }
  // Offsets are written as integers in nanometres, rotation as a float; types and widths appear
  // only when pair_report found both sides known.
  void pair(const PortPairReport& p) {
    w_.begin_map();
    field("port", p.port);
    field("from", p.from);
    w_.key("dx_nm");
    w_.i64(p.dx_nm);
    w_.key("dy_nm");
    w_.i64(p.dy_nm);
    w_.key("rotation_difference");
    w_.f64(p.rotation_difference);
    if (p.types) texts("types", *p.types);
    if (p.widths) numbers("widths", *p.widths);
    texts("reasons", p.reasons);
    w_.end_map();
  }
  void texts(const char* key, const std::vector<std::string>& values) {
    w_.key(key);
    w_.begin_seq();
    for (const auto& v : values) w_.str(v);
    w_.end_seq();
  }
  // A report list: no key at all when empty.
  template <class T, class F>
  void list(const char* key, const std::vector<T>& records, F&& one) {
    // Lets the report omit every error category that has no records.
    if (records.empty()) return;
    w_.key(key);
    w_.begin_seq();
    for (const auto& r : records) one(r);
    w_.end_seq();
  }

  // Held by reference: each Emitter is a temporary used inside one call, so it never outlives its
  // writer.
  W& w_;
};

}  // namespace

// component_mismatch fills only the schematic and layout components; the two missing kinds fill
// only component.
InstanceErrorReport InstanceErrorReport::from(const InstanceError& error) {
  return std::visit(
      Overloaded{
          [](const InstanceError::MissingInLayout& e) {
            return InstanceErrorReport{"missing_in_layout", e.name, e.component, {}, {}};
          },
          [](const InstanceError::MissingInSchematic& e) {
            return InstanceErrorReport{"missing_in_schematic", e.name, e.component, {}, {}};
          },
          [](const InstanceError::ComponentMismatch& e) {
            return InstanceErrorReport{"component_mismatch", e.name, std::nullopt,
                                       e.schematic_component, e.layout_component};
          },
      },
      error.value);
}

namespace {

// `with_port` names the other port (near ports); `with_from` the port
// measured from as well (open errors of several ports).
PortPairReport pair_report(const PortPairFacts& f, bool with_port, bool with_from) {
  PortPairReport r;
  if (with_port) r.port = f.port.to_string();
  if (with_from) r.from = f.from.to_string();
  r.dx_nm = f.dx_nm;
  r.dy_nm = f.dy_nm;
  r.rotation_difference = f.rotation_difference;
  // Both sides must be known; if only one type is known, types is dropped entirely. The from value
  // comes first in the pair.
  if (f.from_type && f.port_type) r.types = std::vector<std::string>{*f.from_type, *f.port_type};
  if (f.from_width && f.port_width) r.widths = std::vector<double>{*f.from_width, *f.port_width};
  r.reasons = f.reasons;
  return r;
}

}  // namespace

NetErrorReport NetErrorReport::from(const NetError& error) {
  NetErrorReport r;
  // Any kind other than MissingInLayout is reported as missing_in_schematic.
  r.error_type =
      error.kind == NetError::Kind::MissingInLayout ? "missing_in_layout" : "missing_in_schematic";
  r.ports.reserve(error.ports.size());
  for (const auto& ref : error.ports) r.ports.push_back(ref.to_string());
  // Both flags are false, so the explanation carries only offsets, rotation, types, widths and
  // reasons.
  if (error.explanation) r.explanation = pair_report(*error.explanation, false, false);
  return r;
}

PortErrorReport PortErrorReport::from(const PortError& error) {
  return std::visit(Overloaded{
                        [](const PortError::MissingInLayout& e) {
                          return PortErrorReport{
                              "missing_in_layout", e.name, e.instance_port.to_string(), {}, {}};
                        },
                        [](const PortError::MissingInSchematic& e) {
                          return PortErrorReport{
                              "missing_in_schematic", e.name, e.instance_port.to_string(), {}, {}};
                        },
                        [](const PortError::Mismatch& e) {
                          return PortErrorReport{"mismatch", e.name, std::nullopt,
                                                 e.schematic_port.to_string(),
                                                 e.layout_port.to_string()};
                        },
                    },
                    error.value);
}

OpenErrorReport OpenErrorReport::from(const OpenError& error) {
  OpenErrorReport r;
  r.instance_ports.reserve(error.instance_ports.size());
  for (const auto& p : error.instance_ports) r.instance_ports.push_back(p.to_string());
  if (error.near) {
    r.near.emplace();
    for (const auto& f : *error.near) {
      // from is named only for open errors of two or more ports; with one port, each near record
      // names just the other port.
      r.near->push_back(pair_report(f, true, error.instance_ports.size() > 1));
    }
  }
  return r;
}

WidthErrorReport WidthErrorReport::from(const WidthError& error) {
  // The port and width lists line up by position: port1 with width1, port2 with width2.
  return {{error.port1.to_string(), error.port2.to_string()}, {error.width1, error.width2}};
}

ShortErrorReport ShortErrorReport::from(const ShortError& error) {
  return {error.chain1, error.chain2, error.overlap_polygons, error.through_chains};
}

LvsReport LvsResult::to_report() const {
  LvsReport r;
  r.ok = ok;
  // Report is deduced from the destination vector's element type, so each list calls its own
  // record's from.
  auto convert = [](const auto& from, auto& to) {
    using Report = typename std::remove_reference_t<decltype(to)>::value_type;
    to.reserve(from.size());
    for (const auto& e : from) to.push_back(Report::from(e));
  };
  convert(instance_errors, r.instance_errors);
  convert(net_errors, r.net_errors);
  convert(port_errors, r.port_errors);
  convert(open_errors, r.open_errors);
  convert(short_errors, r.short_errors);
  convert(width_errors, r.width_errors);
  // Each record counts once, whatever its size: a net error merged over five ports still adds one.
  // For example, 2 net errors and 1 open error give 3.
  r.error_count = instance_errors.size() + net_errors.size() + port_errors.size() +
                  open_errors.size() + short_errors.size() + width_errors.size();
  return r;
}

Result<std::string> LvsReport::to_json() const {
  pl_netlist::JsonWriter w(true);
  Emitter<pl_netlist::JsonWriter>(w).report(*this);
  std::string out, error;
  // On failure the writer's message becomes a serialization error and out is discarded.
  if (!w.finish(out, error)) return TessikError::serialization(error);
  return out;
}

Result<std::string> LvsReport::to_yaml() const {
  std::string out, error;
  // write_yaml owns the writer and passes it to this callback, so emitting happens inside that
  // call.
  auto emit = [&](pl_netlist::YamlWriter& w) { Emitter<pl_netlist::YamlWriter>(w).report(*this); };
  if (!pl_netlist::write_yaml(emit, out, error)) return TessikError::serialization(error);
  return out;
}

}  // namespace tessik_core::lvs
