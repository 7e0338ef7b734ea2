// convert, simplify and load_schematics: JSON text in, text out.
#include <Python.h>

#include <string>
#include <vector>

#include "core/lvs/runner/schematic.h"
#include "netlist/convert.h"
#include "netlist/flatten.h"
#include "netlist/simplify.h"
#include "python/bindings.h"
#include "schematic/netlist.h"

namespace py = pybind11;

namespace tessik_python {

namespace {

namespace runner = tessik_core::lvs::runner;
using pl_netlist::Netlist;
using pl_netlist::RecursiveNetlist;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::RemoveTwoportsFilter;

constexpr const char* kFormatMessage = "format must be 'yaml' or 'json'";

[[noreturn]] void raise_value_error(const std::string& message) { throw py::value_error(message); }

// The netlist JSON as a recursive schematic. A flat netlist (an object whose
// first key is a netlist key, the rule is_flat_netlist applies to YAML
// files) is read as the one component "top", so that flat Parlet netlists
// and tessik-netlists given as JSON work too.
RecursiveNetlist read_netlist_json(const std::string& text) {
  if (pl_netlist::json_is_flat_netlist(text)) {
    auto netlist = pl_netlist::netlist_from_json(text);
    if (!netlist) raise_value_error("Failed to parse netlist JSON: " + netlist.error().text);
    RecursiveNetlist schematic;
    schematic.insert_or_assign("top", std::move(netlist).value());
    return schematic;
  }
  auto schematic = pl_netlist::schematic_from_json(text);
  if (!schematic) raise_value_error("Failed to parse netlist JSON: " + schematic.error().text);
  return std::move(schematic).value();
}

std::string unwrap(tessik_core::Result<std::string> written) {
  if (!written) raise_value_error(written.error().text);
  return std::move(written).value();
}

std::string format_extracted_netlist(const ExtractedNetlist& netlist, const std::string& format) {
  if (format == "yaml") return unwrap(netlist.to_yaml());
  if (format == "json") return unwrap(netlist.to_json());
  raise_value_error(kFormatMessage);
}

std::string format_pl_netlist(const Netlist& netlist, const std::string& format) {
  if (format == "yaml") return unwrap(pl_netlist::netlist_to_yaml(netlist));
  if (format == "json") return unwrap(pl_netlist::netlist_to_json(netlist));
  raise_value_error(kFormatMessage);
}

std::string format_schematic(const RecursiveNetlist& schematic, const std::string& format) {
  if (format == "yaml") return unwrap(pl_netlist::schematic_to_yaml(schematic));
  if (format == "json") return unwrap(pl_netlist::schematic_to_json(schematic));
  raise_value_error(kFormatMessage);
}

bool equals_all_ignoring_ascii_case(const std::string& s) {
  return s.size() == 3 && (s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'l' && (s[2] | 0x20) == 'l';
}

std::string convert(const py::str& netlist_json, const py::str& format) {
  RecursiveNetlist schematic = read_netlist_json(netlist_json);
  return format_extracted_netlist(tessik_netlist::flatten_from_first(std::move(schematic)), format);
}

std::string simplify(const py::str& netlist_json, const std::vector<py::str>& remove_twoports,
                     const py::str& format_arg, const py::str& output_format_arg, bool flatten) {
  const std::string text = netlist_json;
  const std::string format = format_arg;
  const std::string output_format = output_format_arg;

  RemoveTwoportsFilter filter;
  std::vector<std::string> names(remove_twoports.begin(), remove_twoports.end());
  if (!(names.size() == 1 && equals_all_ignoring_ascii_case(names[0]))) {
    filter = RemoveTwoportsFilter::only({names.begin(), names.end()});
  }

  bool tessik_schema;
  if (output_format == "tessik") {
    tessik_schema = true;
  } else if (output_format == "parlet" || output_format == "pl") {
    tessik_schema = false;
  } else if (output_format == "keep") {
    tessik_schema = ExtractedNetlist::from_json(text).ok();
  } else {
    raise_value_error("output_format must be 'keep', 'tessik', 'parlet', or 'pl'");
  }

  RecursiveNetlist schematic = read_netlist_json(text);
  if (tessik_schema) {
    ExtractedNetlist simplified = tessik_netlist::remove_twoports(
        tessik_netlist::flatten_from_first(std::move(schematic)), filter);
    return format_extracted_netlist(simplified, format);
  }
  if (flatten && schematic.size() > 1) {
    const std::string top = schematic.begin()->first;
    Netlist flat =
        tessik_netlist::netlist_from_extracted(tessik_netlist::flatten_recursive(schematic, top));
    tessik_netlist::patch_settings(flat.instances, schematic, top);
    return format_pl_netlist(tessik_netlist::simplify_pl_netlist(flat, filter), format);
  }
  if (schematic.size() <= 1) {
    Netlist only = schematic.empty() ? Netlist{} : schematic.begin()->second;
    return format_pl_netlist(tessik_netlist::simplify_pl_netlist(only, filter), format);
  }
  return format_schematic(tessik_netlist::simplify_recursive_netlist(schematic, filter), format);
}

// A path-like item: os.fspath, then the file-system encoding (so a str
// holding surrogate escapes turns back into its original bytes), which must
// be UTF-8. Raises the conversion's TypeError for anything else.
std::string path_like_bytes(const py::handle& item) {
  py::object fs = py::reinterpret_steal<py::object>(PyOS_FSPath(item.ptr()));
  if (!fs) throw py::error_already_set();
  if (PyUnicode_Check(fs.ptr())) {
    fs = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fs.ptr()));
    if (!fs) throw py::error_already_set();
  }
  std::string bytes = py::cast<py::bytes>(fs);
  require_utf8_path(bytes);
  return bytes;
}

std::string load_schematics(const std::vector<py::object>& paths) {
  std::vector<runner::SchematicEntry> entries;
  entries.reserve(paths.size());
  for (const py::object& item : paths) {
    if (PyUnicode_Check(item.ptr())) {
      entries.push_back(runner::parse_named_path(std::string(py::str(item))));
    } else {
      entries.push_back(runner::SchematicEntry{std::nullopt, path_like_bytes(item)});
    }
  }
  auto schematic = runner::load_schematics(entries);
  if (!schematic) raise_value_error(schematic.error().message());
  return unwrap(pl_netlist::schematic_to_json(*schematic, pl_netlist::JsonStyle::compact));
}

}  // namespace

void register_netlist(py::module_& m) {
  m.def("convert", &convert, py::arg("netlist_json"), py::arg("format") = py::str("json"),
        "convert(netlist_json, format=\"json\")\n--\n\n"
        "Convert a Parlet netlist to tessik-netlist format.\n\n"
        "Args:\n"
        "    netlist_json: JSON string of the netlist (flat or recursive Parlet format)\n"
        "    format: Output format, either \"yaml\" or \"json\" (default)\n\n"
        "Returns:\n"
        "    The converted netlist as a string in the specified format\n");
  m.def("simplify", &simplify, py::arg("netlist_json"), py::arg("remove_twoports"),
        py::arg("format") = py::str("json"), py::arg("output_format") = py::str("keep"),
        py::arg("flatten").noconvert() = false,
        "simplify(netlist_json, remove_twoports, format=\"json\", output_format=\"keep\", "
        "flatten=False)\n--\n\n"
        "Simplify a netlist by removing 2-port routing instances.\n\n"
        "Args:\n"
        "    netlist_json: JSON string of the netlist (flat or recursive Parlet format)\n"
        "    remove_twoports: Filter for which 2-port instances to remove.\n"
        "        Use [\"all\"] to remove all 2-port instances, or a list of component\n"
        "        names (e.g. [\"straight\", \"bend_euler\"]) to remove only those types.\n"
        "    format: Output format, either \"yaml\" or \"json\" (default)\n"
        "    output_format: Netlist schema for output: \"keep\" (auto-detect, default),\n"
        "        \"tessik\" (ExtractedNetlist), or \"parlet\"/\"pl\" (preserves metadata)\n"
        "    flatten: Flatten hierarchical netlist before simplification (default: False).\n"
        "        Has no effect on already-flat netlists.\n\n"
        "Returns:\n"
        "    The simplified netlist as a string in the specified format\n");
  m.def("load_schematics", &load_schematics, py::arg("paths"),
        "load_schematics(paths)\n--\n\n"
        "Load one or more schematic files (.pic.yml) and return the merged Parlet netlist\n"
        "as a JSON string.\n\n"
        "Each entry can be a plain path or \"name:path\" to override the component name\n"
        "used for flat netlists.\n\n"
        "Args:\n"
        "    paths: List of paths or \"name:path\" strings\n\n"
        "Returns:\n"
        "    JSON string of the recursive Parlet netlist\n");
}

}  // namespace tessik_python
