// Reading Parlet netlists from YAML and JSON text. Both formats
// feed the same event stream (event_reader.h), so every rule below holds for
// both; records are built straight from the events.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "schematic/event_reader.h"
#include "schematic/netlist.h"

namespace pl_netlist {

namespace detail {

namespace {

// Unsigned integer of an array's columns or rows (non-negative integers only).
bool array_count(const Value& v, uint64_t& out) {
  if (v.kind() == Value::Kind::UInt) {
    out = v.as_uint();
    return true;
  }
  if (v.kind() == Value::Kind::Int && v.as_int() >= 0) {
    out = static_cast<uint64_t>(v.as_int());
    return true;
  }
  return false;
}

bool array_pitch(const Value& v, float& out) {
  double d;
  if (!v.to_double(d)) return false;
  out = static_cast<float>(d);  // rounds to the nearest 32-bit float
  return true;
}

// The first pitch of an array value that is a number but no finite 32-bit
// float (1e39, .inf, .nan), as "column_pitch 1e+39"; empty when there is
// none. Such a pitch cannot be written back (JSON has no infinity), so it is
// refused rather than carried along.
std::string non_finite_pitch(const Value& v) {
  const Value* pitches[2] = {nullptr, nullptr};
  if (v.is_map()) {
    pitches[0] = v.as_map().find("column_pitch");
    pitches[1] = v.as_map().find("row_pitch");
  } else if (v.is_list()) {
    const Value::List& l = v.as_list();
    if (l.size() > 2) pitches[0] = &l[2];
    if (l.size() > 3) pitches[1] = &l[3];
  }
  for (int i = 0; i < 2; ++i) {
    double d;
    if (pitches[i] == nullptr || !pitches[i]->to_double(d) || std::isfinite(static_cast<float>(d)))
      continue;
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    return std::string(i == 0 ? "column_pitch " : "row_pitch ") + std::string(buf, end);
  }
  return {};
}

// An Array from a generic value; nullopt when it does not fit (the instance
// then simply has no array).
std::optional<Array> array_from_value(const Value& v) {
  Array a;
  if (v.is_map()) {
    const ValueMap& m = v.as_map();
    if (const Value* x = m.find("columns"); x && !array_count(*x, a.columns)) return std::nullopt;
    if (const Value* x = m.find("rows"); x && !array_count(*x, a.rows)) return std::nullopt;
    if (const Value* x = m.find("column_pitch"); x && !array_pitch(*x, a.column_pitch))
      return std::nullopt;
    if (const Value* x = m.find("row_pitch"); x && !array_pitch(*x, a.row_pitch))
      return std::nullopt;
    return a;
  }
  if (v.is_list()) {
    const Value::List& l = v.as_list();
    if (l.size() > 4) return std::nullopt;
    if (l.size() > 0 && !array_count(l[0], a.columns)) return std::nullopt;
    if (l.size() > 1 && !array_count(l[1], a.rows)) return std::nullopt;
    if (l.size() > 2 && !array_pitch(l[2], a.column_pitch)) return std::nullopt;
    if (l.size() > 3 && !array_pitch(l[3], a.row_pitch)) return std::nullopt;
    return a;
  }
  return std::nullopt;
}

// An Instance: a component name as text, or a mapping with "component",
// "settings", "array", "virtual" (other keys ignored). The mapping's values
// are read as generic values, and a repeated key replaces the earlier value,
// exactly as if the whole mapping were read as one generic value first.
bool read_instance(Reader& r, std::string_view name, Instance& out,
                   std::vector<std::pair<std::string, Value>>& scratch) {
  const size_t line = r.cur().line, column = r.cur().column;
  out = Instance{};
  if (r.cur().kind == EventKind::Scalar) {
    Value v;
    if (!r.value(v)) return false;
    if (!v.is_string()) return r.fail_at(line, column, "Invalid data format for Instance");
    out.component = std::move(v.as_string());
    return true;
  }
  if (r.cur().kind != EventKind::MapStart) {
    return r.fail("Invalid data format for Instance");
  }
  // A mapping settings value is collected into `scratch` (reused across
  // instances) and sorted once; anything else is kept as a generic value
  // to be judged at the end, since a later key may still replace it.
  std::optional<Value> component, settings_other, array, is_virtual;
  bool settings_seen = false, settings_is_map = false;
  bool ok = r.map("a map", [&](std::string& key) {
    if (key == "settings") {
      settings_seen = true;
      if (r.cur().kind == EventKind::MapStart) {
        settings_is_map = true;
        scratch.clear();
        if (!r.advance()) return false;
        while (r.cur().kind != EventKind::MapEnd) {
          scratch.emplace_back();
          if (!r.map_key(scratch.back().first) || !r.value(scratch.back().second)) return false;
        }
        return r.advance();
      }
      settings_is_map = false;
      settings_other.emplace();
      return r.value(*settings_other);
    }
    std::optional<Value>* slot = key == "component" ? &component
                                 : key == "array"   ? &array
                                 : key == "virtual" ? &is_virtual
                                                    : nullptr;
    if (slot == nullptr) return r.skip();
    slot->emplace();
    return r.value(**slot);
  });
  if (!ok) return false;
  if (!component || !component->is_string()) {
    return r.fail_at(line, column, "missing field `component`");
  }
  out.component = std::move(component->as_string());
  if (settings_seen) {
    if (!settings_is_map) return r.fail_at(line, column, "Invalid data format for settings");
    // Sorted by key; of equal keys the last wins (the generic-value rule).
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.settings.reserve(scratch.size());
    for (size_t i = 0; i < scratch.size(); ++i) {
      if (i + 1 < scratch.size() && scratch[i + 1].first == scratch[i].first) continue;
      out.settings.insert_or_assign(std::move(scratch[i].first), std::move(scratch[i].second));
    }
  }
  if (array) {
    if (std::string bad = non_finite_pitch(*array); !bad.empty()) {
      return r.fail_at(line, column,
                       "Invalid array pitch in instance '" + std::string(name) + "': " + bad +
                           " is not a finite 32-bit float");
    }
    out.array = array_from_value(*array);
  }
  if (out.array) {
    uint64_t elements;
    if (__builtin_mul_overflow(out.array->columns, out.array->rows, &elements) ||
        !r.take_array_elements(elements)) {
      return r.fail_at(
          line, column,
          "array instance '" + std::string(name) + "' expands the schematic to more than " +
              std::to_string(r.array_limit()) + " instances (array of " +
              std::to_string(out.array->columns) + " x " + std::to_string(out.array->rows) + ")");
    }
  }
  out.virtual_ = is_virtual && is_virtual->is_bool() && is_virtual->as_bool();
  return true;
}

// An ordered map text -> generic value in input order; entries are
// gathered in `scratch` first so that the map is allocated once, at its size.
bool read_settings(Reader& r, Settings& out, std::vector<std::pair<std::string, Value>>& scratch) {
  out.clear();
  scratch.clear();
  bool ok = r.map("a map", [&](std::string& key) {
    scratch.emplace_back(std::move(key), Value());
    return r.value(scratch.back().second);
  });
  if (!ok) return false;
  out.reserve(scratch.size());
  for (auto& [k, v] : scratch) out.insert_or_assign(std::move(k), std::move(v));
  return true;
}

bool read_bundle(Reader& r, Bundle& out, std::vector<std::pair<std::string, Value>>& scratch) {
  out = Bundle{};
  bool seen_links = false, seen_strategy = false, seen_settings = false;
  return r.map("struct Bundle", [&](std::string& key) {
    bool* seen = key == "links"              ? &seen_links
                 : key == "routing_strategy" ? &seen_strategy
                 : key == "settings"         ? &seen_settings
                                             : nullptr;
    if (seen == nullptr) return r.skip();
    if (*seen) return r.fail_at(r.key_line(), r.key_column(), "duplicate field `" + key + "`");
    *seen = true;
    if (key == "links") return r.port_map(out.links);
    if (key == "routing_strategy") return r.text(out.routing_strategy);
    return read_settings(r, out.settings, scratch);
  });
}

}  // namespace

bool read_netlist(Reader& r, Netlist& out) {
  out = Netlist{};
  std::vector<std::pair<std::string, Value>> scratch;
  return r.map("Could not deserialize netlist", [&](std::string& key) {
    if (key == "instances") {
      out.instances.clear();
      return r.map("a map", [&](std::string& name) {
        Instance inst;
        if (!read_instance(r, name, inst, scratch)) return false;
        out.instances.insert_or_assign(std::move(name), std::move(inst));
        return true;
      });
    }
    if (key == "connections") return r.port_map(out.connections);
    if (key == "routes") {
      out.routes.clear();
      return r.map("a map", [&](std::string& name) {
        Bundle b;
        if (!read_bundle(r, b, scratch)) return false;
        out.routes.insert_or_assign(std::move(name), std::move(b));
        return true;
      });
    }
    if (key == "nets") {
      out.nets.clear();
      return r.seq("a sequence", [&](size_t) {
        out.nets.emplace_back();
        return r.net(out.nets.back());
      });
    }
    if (key == "ports") return r.string_port_map(out.ports);
    if (key == "placements") {
      out.placements.clear();
      return r.map("a map", [&](std::string& name) {
        Placement p;
        if (!read_settings(r, p, scratch)) return false;
        out.placements.insert_or_assign(std::move(name), std::move(p));
        return true;
      });
    }
    if (key == "_extra") return r.skip();
    Value v;
    if (!r.value(v)) return false;
    out.extra.insert_or_assign(std::move(key), std::move(v));
    return true;
  });
}

bool read_schematic(Reader& r, RecursiveNetlist& out) {
  out.clear();
  return r.map("a map", [&](std::string& name) {
    Netlist n;
    if (!read_netlist(r, n)) return false;
    out.insert_or_assign(std::move(name), std::move(n));
    return true;
  });
}

}  // namespace detail

namespace {

tessik_core::Result<RecursiveNetlist> checked(tessik_core::Result<RecursiveNetlist> r) {
  if (!r) return r;
  auto status = check_hierarchy(*r);
  if (!status) return status.take_error();
  return r;
}

bool read_value_node(detail::Reader& r, Value& v) { return r.value(v); }

}  // namespace

tessik_core::Result<Netlist> netlist_from_yaml(std::string_view text) {
  return detail::read_document<Netlist>(detail::make_yaml_source(text), detail::read_netlist);
}

tessik_core::Result<Netlist> netlist_from_json(std::string_view text) {
  return detail::read_document<Netlist>(detail::make_json_source(text), detail::read_netlist);
}

tessik_core::Result<RecursiveNetlist> schematic_from_yaml(std::string_view text) {
  return checked(detail::read_document<RecursiveNetlist>(detail::make_yaml_source(text),
                                                         detail::read_schematic));
}

tessik_core::Result<RecursiveNetlist> schematic_from_json(std::string_view text) {
  return checked(detail::read_document<RecursiveNetlist>(detail::make_json_source(text),
                                                         detail::read_schematic));
}

tessik_core::Result<Value> value_from_yaml(std::string_view text) {
  return detail::read_document<Value>(detail::make_yaml_source(text), read_value_node);
}

tessik_core::Result<Value> value_from_json(std::string_view text) {
  return detail::read_document<Value>(detail::make_json_source(text), read_value_node);
}

namespace {

// Stops the SAX parse at the first key of the top-level object.
struct FirstKeySax {
  using json = nlohmann::json;
  int depth = 0;
  bool top_is_object = false;
  std::optional<std::string> first_key;

  bool null() { return depth > 0; }
  bool boolean(bool) { return depth > 0; }
  bool number_integer(json::number_integer_t) { return depth > 0; }
  bool number_unsigned(json::number_unsigned_t) { return depth > 0; }
  bool number_float(json::number_float_t, const json::string_t&) { return depth > 0; }
  bool string(json::string_t&) { return depth > 0; }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (depth++ == 0) top_is_object = true;
    return true;
  }
  bool key(json::string_t& k) {
    if (depth == 1) {
      first_key = k;
      return false;
    }
    return true;
  }
  bool end_object() { return --depth > 0; }
  bool start_array(std::size_t) { return depth++ > 0; }
  bool end_array() { return --depth > 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

}  // namespace

bool json_is_flat_netlist(std::string_view text) {
  FirstKeySax sax;
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception&) {
    return false;
  }
  if (!sax.top_is_object || !sax.first_key) return false;
  const std::string& k = *sax.first_key;
  return k == "instances" || k == "connections" || k == "routes" || k == "nets" || k == "ports" ||
         k == "placements";
}

}  // namespace pl_netlist
