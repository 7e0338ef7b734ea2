// convert, simplify and load_schematics: JSON text in, text out.
#include <Python.h>

#include <string>
#include <vector>

#include "cli/operations.h"
#include "core/lvs/runner/schematic.h"
#include "python/bindings.h"
#include "schematic/netlist.h"

namespace py = pybind11;

namespace tessik_python {

namespace {

namespace runner = tessik_core::lvs::runner;

// Runs entirely with the interpreter lock held. An error result raises ValueError through
// text_or_raise.
std::string convert(const py::str& netlist_json, const py::str& format) {
  return text_or_raise(tessik_cli::convert({tessik_cli::NetlistInput::json_text(netlist_json),
                                            tessik_cli::output_format_named(std::string(format))}));
}

// Each py::str in remove_twoports is copied to a std::string, and twoports_filter_from_names
// builds the filter from those names.
std::string simplify(const py::str& netlist_json, const std::vector<py::str>& remove_twoports,
                     const py::str& format, const py::str& output_format, bool flatten) {
  tessik_cli::SimplifyOptions options;
  options.input = tessik_cli::NetlistInput::json_text(netlist_json);
  options.remove_twoports = tessik_cli::twoports_filter_from_names(
      std::vector<std::string>(remove_twoports.begin(), remove_twoports.end()));
  // The schema name and the text format are resolved separately: output_format chooses the netlist
  // schema and format chooses YAML or JSON.
  options.output_format = tessik_cli::schema_format_named(std::string(output_format));
  options.format = tessik_cli::output_format_named(std::string(format));
  // The binding marks flatten noconvert, so only a real bool is accepted.
  options.flatten = flatten;
  return text_or_raise(tessik_cli::simplify(options));
}

// Loads the files with the lock held and returns their merged netlist as compact JSON. A failure
// in either step raises ValueError.
std::string load_schematics(const std::vector<py::object>& paths) {
  std::vector<runner::SchematicEntry> entries;
  entries.reserve(paths.size());
  for (const py::object& item : paths) {
    // Only a str can carry the "name:path" form, which parse_named_path splits.
    if (PyUnicode_Check(item.ptr())) {
      entries.push_back(runner::parse_named_path(std::string(py::str(item))));
    } else {
      // Every other item goes through PyOS_FSPath, which returns bytes unchanged, so bytes paths
      // are accepted here, unlike in lvs. The result is a plain path with no name, and it must be
      // valid UTF-8.
      entries.push_back(runner::SchematicEntry{std::nullopt, path_like_bytes(item)});
    }
  }
  auto schematic = runner::load_schematics(entries);
  if (!schematic) throw py::value_error(schematic.error().message());
  auto text = pl_netlist::schematic_to_json(*schematic, pl_netlist::JsonStyle::compact);
  if (!text) throw py::value_error(text.error().message());
  return std::move(text).value();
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
  // remove_twoports has no default, so every caller must state which instances may go.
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
