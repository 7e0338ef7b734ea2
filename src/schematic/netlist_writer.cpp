// Writing Parlet netlists as block YAML, pretty JSON or compact
// JSON. One template walks the records for every output; the writers stream,
// so keys come out in the records' order at the cost of one pass.
#include <charconv>

#include "base/json_writer.h"
#include "base/yaml_writer.h"
#include "schematic/netlist.h"

namespace pl_netlist {

namespace {

// Values deeper than this are refused (readers never produce them; a value
// built in code could, and writing it must not overflow the stack).
constexpr int kMaxWriteDepth = 4 * kMaxNestingDepth;

// Walks records and generic values into the streaming writer W, each record's keys in one fixed
// order. The first failure is stored in `error` while writing goes on, so every begin still meets
// its end; the caller checks `error` after the walk.
template <class W>
class RecordWriter {
 public:
  explicit RecordWriter(W& w) : w_(w) {}

  // Builds "instance,port" in the reused `buf_` rather than a new string per port; `as_key`
  // chooses between a mapping key (port maps) and a text value (map values, nets, ports).
  void port(const InstancePort& p, bool as_key) {
    buf_.assign(p.instance);
    buf_.push_back(',');
    buf_.append(p.port);
    if (as_key) {
      w_.key(buf_);
    } else {
      w_.str(buf_);
    }
  }

  // Depth counts nesting from 0 at the value passed in, and the limit is 4 x 256 = 1024, so a list
  // nested 1025 levels deep is refused at its innermost level. A null is written in its place to
  // keep the output well formed, and only the first such error is kept.
  void value(const Value& v, int depth = 0) {
    if (depth > kMaxWriteDepth) {
      if (error.empty()) error = "recursion limit exceeded";
      w_.null();
      return;
    }
    switch (v.kind()) {
      case Value::Kind::Null:
        w_.null();
        break;
      case Value::Kind::Bool:
        w_.boolean(v.as_bool());
        break;
      case Value::Kind::Int:
        w_.i64(v.as_int());
        break;
      case Value::Kind::UInt:
        w_.u64(v.as_uint());
        break;
      case Value::Kind::Float:
        w_.f64(v.as_float());
        break;
      case Value::Kind::String:
        w_.str(v.as_string());
        break;
      case Value::Kind::List:
        w_.begin_seq();
        for (const Value& x : v.as_list()) value(x, depth + 1);
        w_.end_seq();
        break;
      case Value::Kind::Map:
        w_.begin_map();
        for (const auto& [k, x] : v.as_map()) {
          w_.key(k);
          value(x, depth + 1);
        }
        w_.end_map();
        break;
    }
  }

  // Each setting's value starts again at depth 0; settings are written in the map's stored order,
  // and an empty map is written as an empty mapping.
  void settings(const Settings& s) {
    w_.begin_map();
    for (const auto& [k, v] : s) {
      w_.key(k);
      value(v);
    }
    w_.end_map();
  }

  // A 32-bit pitch in the shortest decimal form of its 32-bit value: the
  // float's shortest digits, read back as the double that prints the same.
  void pitch(float f) {
    // For 0.1f, to_chars gives "0.1" and from_chars the double 0.1, so the output shows 0.1
    // instead of 0.10000000149011612, the float widened directly.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0.0;
    std::from_chars(buf, r.ptr, d);
    w_.f64(d);
  }

  // Component and settings are always written, settings even when empty. The array comes only when
  // present, and then with all four fields. `virtual` is written only when true, since false is
  // what the reader assumes when the key is absent.
  void instance(const Instance& inst) {
    w_.begin_map();
    w_.key("component");
    w_.str(inst.component);
    w_.key("settings");
    settings(inst.settings);
    if (inst.array) {
      w_.key("array");
      w_.begin_map();
      w_.key("columns");
      w_.u64(inst.array->columns);
      w_.key("rows");
      w_.u64(inst.array->rows);
      w_.key("column_pitch");
      pitch(inst.array->column_pitch);
      w_.key("row_pitch");
      pitch(inst.array->row_pitch);
      w_.end_map();
    }
    if (inst.virtual_) {
      w_.key("virtual");
      w_.boolean(true);
    }
    w_.end_map();
  }

  void port_map(const PortMap& m) {
    w_.begin_map();
    for (const auto& [k, v] : m) {
      port(k, true);
      port(v, false);
    }
    w_.end_map();
  }

  void net(const Net& n) {
    w_.begin_map();
    w_.key("p1");
    port(n.p1, false);
    w_.key("p2");
    port(n.p2, false);
    w_.end_map();
  }

  // Instances and ports are always written, even when empty, while connections, routes, nets and
  // placements are left out when empty. Every bundle gets all three of its fields. Extra keys come
  // last, in their stored order.
  void netlist(const Netlist& n) {
    w_.begin_map();
    w_.key("instances");
    w_.begin_map();
    for (const auto& [name, inst] : n.instances) {
      w_.key(name);
      instance(inst);
    }
    w_.end_map();
    if (!n.connections.empty()) {
      w_.key("connections");
      port_map(n.connections);
    }
    if (!n.routes.empty()) {
      w_.key("routes");
      w_.begin_map();
      for (const auto& [name, b] : n.routes) {
        w_.key(name);
        w_.begin_map();
        w_.key("links");
        port_map(b.links);
        w_.key("routing_strategy");
        w_.str(b.routing_strategy);
        w_.key("settings");
        settings(b.settings);
        w_.end_map();
      }
      w_.end_map();
    }
    if (!n.nets.empty()) {
      w_.key("nets");
      w_.begin_seq();
      for (const Net& x : n.nets) net(x);
      w_.end_seq();
    }
    w_.key("ports");
    w_.begin_map();
    for (const auto& [name, p] : n.ports) {
      w_.key(name);
      port(p, false);
    }
    w_.end_map();
    if (!n.placements.empty()) {
      w_.key("placements");
      w_.begin_map();
      for (const auto& [name, p] : n.placements) {
        w_.key(name);
        settings(p);
      }
      w_.end_map();
    }
    for (const auto& [k, v] : n.extra) {
      w_.key(k);
      value(v);
    }
    w_.end_map();
  }

  void schematic(const RecursiveNetlist& s) {
    w_.begin_map();
    for (const auto& [name, n] : s) {
      w_.key(name);
      netlist(n);
    }
    w_.end_map();
  }

  std::string error;

 private:
  W& w_;
  std::string buf_;
};

// Runs the body, then always finishes the writer. A record error (such as the depth limit)
// outranks the writer's own message, and either error discards the output.
template <class W, class F>
tessik_core::Result<std::string> finish(W& w, F&& body) {
  RecordWriter<W> rw(w);
  body(rw);
  std::string out, error;
  bool ok = w.finish(out, error);
  if (!rw.error.empty()) return tessik_core::TessikError::serialization(rw.error);
  if (!ok) return tessik_core::TessikError::serialization(error);
  return out;
}

template <class F>
tessik_core::Result<std::string> to_yaml(F&& body) {
  // write_yaml drives the body with its own YamlWriter, so the record error is copied out inside
  // the callback, before that RecordWriter goes away. Errors rank as in finish.
  std::string out, error, record_error;
  bool ok = write_yaml(
      [&](YamlWriter& w) {
        RecordWriter<YamlWriter> rw(w);
        body(rw);
        record_error = rw.error;
      },
      out, error);
  if (!record_error.empty()) return tessik_core::TessikError::serialization(record_error);
  if (!ok) return tessik_core::TessikError::serialization(error);
  return out;
}

template <class F>
tessik_core::Result<std::string> to_json(JsonStyle style, F&& body) {
  // The flag selects pretty (true) or compact output.
  JsonWriter w(style == JsonStyle::pretty);
  return finish(w, body);
}

}  // namespace

tessik_core::Result<std::string> netlist_to_yaml(const Netlist& netlist) {
  return to_yaml([&](auto& rw) { rw.netlist(netlist); });
}

tessik_core::Result<std::string> netlist_to_json(const Netlist& netlist, JsonStyle style) {
  return to_json(style, [&](auto& rw) { rw.netlist(netlist); });
}

tessik_core::Result<std::string> schematic_to_yaml(const RecursiveNetlist& schematic) {
  return to_yaml([&](auto& rw) { rw.schematic(schematic); });
}

tessik_core::Result<std::string> schematic_to_json(const RecursiveNetlist& schematic,
                                                   JsonStyle style) {
  return to_json(style, [&](auto& rw) { rw.schematic(schematic); });
}

tessik_core::Result<std::string> value_to_yaml(const Value& value) {
  return to_yaml([&](auto& rw) { rw.value(value); });
}

tessik_core::Result<std::string> value_to_json(const Value& value, JsonStyle style) {
  return to_json(style, [&](auto& rw) { rw.value(value); });
}

}  // namespace pl_netlist
