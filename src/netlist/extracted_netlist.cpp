/*
 * Serialises an extracted netlist to pretty JSON, compact JSON or YAML through one emitter that is
 * templated on the writer, and reads it back from YAML or JSON through a shared event reader.
 * Writing runs emit and then asks the writer to finish; a failed finish becomes a serialization
 * error. Reading resets the output and hands each field that is present to its own reader. The
 * file also renders terminal references as text and hashes them so they can key unordered
 * containers.
 */
#include "netlist/extracted_netlist.h"

#include "base/hash.h"
#include "base/json_writer.h"
#include "base/yaml_writer.h"
#include "schematic/event_reader.h"

namespace tessik_netlist {

namespace {

using pl_netlist::detail::EventKind;
using pl_netlist::detail::Reader;

template <class W>
void emit(const ExtractedNetlist& n, W& w) {
  // One buffer is reassigned for every port string, and each port is written as the single string
  // "instance,port".
  std::string buf;
  auto port = [&](const pl_netlist::InstancePort& p) {
    buf.assign(p.instance);
    buf.push_back(',');
    buf.append(p.port);
    w.str(buf);
  };
  w.begin_map();
  if (!n.instances.empty()) {
    w.key("instances");
    w.begin_map();
    for (const auto& [name, component] : n.instances) {
      w.key(name);
      w.str(component);
    }
    w.end_map();
  }
  if (!n.nets.empty()) {
    w.key("nets");
    w.begin_seq();
    for (const auto& net : n.nets) {
      w.begin_map();
      w.key("p1");
      port(net.p1);
      w.key("p2");
      port(net.p2);
      w.end_map();
    }
    w.end_seq();
  }
  if (!n.ports.empty()) {
    w.key("ports");
    w.begin_map();
    for (const auto& [name, p] : n.ports) {
      w.key(name);
      port(p);
    }
    w.end_map();
  }
  w.end_map();
}

template <class W>
tessik_core::Result<std::string> write(const ExtractedNetlist& n, W& w) {
  // Every event must reach the writer before finish is called for the text.
  emit(n, w);
  std::string out, error;
  // A false finish carries the writer's message, which is returned as a serialization error.
  if (!w.finish(out, error)) return tessik_core::TessikError::serialization(error);
  return out;
}

bool read_instances(Reader& r, InstanceTable& out) {
  // Clearing first makes the table hold only what this read finds; insert_or_assign means a name
  // repeated in the input keeps its last component.
  out.clear();
  return r.map("a map", [&](std::string& name) {
    std::string component;
    if (!r.text(component)) return false;
    out.insert_or_assign(std::move(name), std::move(component));
    return true;
  });
}

bool read_nets(Reader& r, std::vector<pl_netlist::Net>& out) {
  out.clear();
  return r.seq("a sequence", [&](size_t) {
    // Each net is appended default-constructed and then filled in place by the reader.
    out.emplace_back();
    return r.net(out.back());
  });
}

bool read_ports(Reader& r, tsl::ordered_map<std::string, pl_netlist::InstancePort>& out) {
  out.clear();
  return r.map("a map", [&](std::string& name) {
    pl_netlist::InstancePort p;
    if (!r.instance_port(p)) return false;
    out.insert_or_assign(std::move(name), std::move(p));
    return true;
  });
}

bool read_extracted(Reader& r, ExtractedNetlist& out) {
  out = ExtractedNetlist{};
  constexpr std::string_view kExpected = "struct ExtractedNetlist";
  // The sequence form is positional: index 0 holds instances, 1 holds nets and 2 holds ports. A
  // shorter list leaves the remaining members empty, and a fourth element fails.
  if (r.cur().kind == EventKind::SeqStart) {
    return r.seq(kExpected, [&](size_t index) {
      switch (index) {
        case 0:
          return read_instances(r, out.instances);
        case 1:
          return read_nets(r, out.nets);
        case 2:
          return read_ports(r, out.ports);
        default:
          return r.fail("invalid length, expected struct ExtractedNetlist with at most 3 elements");
      }
    });
  }
  // Records which of the three fields have been read, so that a repeated key is reported at that
  // key's own line and column.
  bool seen[3] = {false, false, false};
  return r.map(kExpected, [&](std::string& key) {
    // For example, "nets" gives 1 and any unknown key gives -1, whose value is then skipped
    // without error.
    int which = key == "instances" ? 0 : key == "nets" ? 1 : key == "ports" ? 2 : -1;
    if (which < 0) return r.skip();
    if (seen[which])
      return r.fail_at(r.key_line(), r.key_column(), "duplicate field `" + key + "`");
    seen[which] = true;
    if (which == 0) return read_instances(r, out.instances);
    if (which == 1) return read_nets(r, out.nets);
    return read_ports(r, out.ports);
  });
}

}  // namespace

tessik_core::Result<std::string> ExtractedNetlist::to_json() const {
  pl_netlist::JsonWriter w(true);
  return write(*this, w);
}

tessik_core::Result<std::string> ExtractedNetlist::to_json_compact() const {
  pl_netlist::JsonWriter w(false);
  return write(*this, w);
}

tessik_core::Result<std::string> ExtractedNetlist::to_yaml() const {
  std::string out, error;
  if (!pl_netlist::write_yaml([&](pl_netlist::YamlWriter& w) { emit(*this, w); }, out, error)) {
    return tessik_core::TessikError::serialization(error);
  }
  return out;
}

tessik_core::Result<ExtractedNetlist> ExtractedNetlist::from_yaml(std::string_view text) {
  return pl_netlist::detail::read_document<ExtractedNetlist>(
      pl_netlist::detail::make_yaml_source(text), read_extracted);
}

tessik_core::Result<ExtractedNetlist> ExtractedNetlist::from_json(std::string_view text) {
  return pl_netlist::detail::read_document<ExtractedNetlist>(
      pl_netlist::detail::make_json_source(text), read_extracted);
}

std::string InstancePorts::to_string() const {
  // For example, instance "X1" with ports {"a","b"} renders as "X1,{a,b}", and with no ports as
  // "X1,{}".
  std::string s = instance + ",{";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) s.push_back(',');
    s += ports[i];
  }
  s.push_back('}');
  return s;
}

InstancePortRef InstancePortRef::from_group(std::string instance, std::vector<std::string> ports) {
  // Exactly one port gives Single, so ("R1", {"a"}) renders as "R1,a"; zero or several ports give
  // Multiple.
  if (ports.size() == 1) {
    return InstancePortRef(Single{std::move(instance), std::move(ports.front())});
  }
  return InstancePortRef(Multiple{std::move(instance), std::move(ports)});
}

std::string InstancePortRef::to_string() const {
  return is_single() ? single().to_string() : multiple().to_string();
}

std::ostream& operator<<(std::ostream& os, const InstancePorts& p) { return os << p.to_string(); }
std::ostream& operator<<(std::ostream& os, const InstancePortRef& r) { return os << r.to_string(); }

}  // namespace tessik_netlist

size_t std::hash<tessik_netlist::InstancePorts>::operator()(
    const tessik_netlist::InstancePorts& p) const noexcept {
  // Folds each port name into the instance's hash in order, then folds in the port count.
  size_t h = std::hash<std::string_view>{}(p.instance);
  for (const auto& port : p.ports)
    h = pl_netlist::hash_combine(h, std::hash<std::string_view>{}(port));
  return pl_netlist::hash_combine(h, p.ports.size());
}

size_t std::hash<tessik_netlist::InstancePortRef>::operator()(
    const tessik_netlist::InstancePortRef& r) const noexcept {
  size_t h = r.is_single() ? std::hash<pl_netlist::InstancePort>{}(r.single())
                           : std::hash<tessik_netlist::InstancePorts>{}(r.multiple());
  // Mixing in the variant index makes the chosen alternative part of the hash as well as its
  // contents.
  return pl_netlist::hash_combine(h, r.value.index());
}
