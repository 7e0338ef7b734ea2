// lvs and lvs_ok: the LVS check on a layout file and a schematic given as
// JSON text. The check runs without the interpreter lock; its warnings are
// issued as UserWarning once the lock is back.
#include <Python.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/operations.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace tessik_python {

namespace {

namespace lvs_core = tessik_core::lvs;
using EquivalentPortsArg = std::variant<std::map<std::string, std::vector<std::string>>, py::str>;

[[noreturn]] void wrong_type(const char* parameter, const char* expected, const py::handle& got) {
  throw py::type_error(std::string("argument '") + parameter + "' must be " + expected + ", got " +
                       std::string(py::repr(got)));
}

// A sequence (not a text) whose items `item` converts; None is absent.
template <class T, class Item>
std::optional<std::vector<T>> sequence_arg(const py::object& value, const char* parameter,
                                           const char* expected, Item&& item) {
  if (value.is_none()) return std::nullopt;
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !PySequence_Check(value.ptr())) {
    wrong_type(parameter, expected, value);
  }
  std::vector<T> out;
  for (const py::handle& entry : py::reinterpret_borrow<py::sequence>(value)) {
    std::optional<T> converted = item(entry);
    if (!converted) wrong_type(parameter, expected, entry);
    out.push_back(*converted);
  }
  return out;
}

// (layer, datatype): a tuple of two 32-bit ints.
std::optional<lvs_core::Layer> layer_tuple(const py::handle& item) {
  if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) return std::nullopt;
  py::detail::make_caster<int32_t> layer, datatype;
  if (!layer.load(PyTuple_GET_ITEM(item.ptr(), 0), true) ||
      !datatype.load(PyTuple_GET_ITEM(item.ptr(), 1), true)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return lvs_core::Layer{static_cast<int32_t>(layer), static_cast<int32_t>(datatype)};
}

std::optional<lvs_core::LayerPair> layer_pair_tuple(const py::handle& item) {
  if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) return std::nullopt;
  auto first = layer_tuple(PyTuple_GET_ITEM(item.ptr(), 0));
  auto second = layer_tuple(PyTuple_GET_ITEM(item.ptr(), 1));
  if (!first || !second) return std::nullopt;
  return lvs_core::LayerPair{*first, *second};
}

// `text` between double quotes, with quotes and backslashes escaped.
std::string double_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<lvs_core::EquivalentPorts> equivalent_ports_arg(
    const std::optional<EquivalentPortsArg>& value) {
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<py::str>(&*value)) {
    const std::string name = *text;
    if (name != "auto") {
      throw py::value_error("equivalent_ports must be a dict or the string \"auto\", got " +
                            double_quoted(name));
    }
    return lvs_core::EquivalentPorts{lvs_core::EquivalentPorts::Auto{}};
  }
  lvs_core::EquivalentPorts::Explicit given;
  for (const auto& [component, ports] : std::get<0>(*value))
    given.groups.emplace_back(component, ports);
  return lvs_core::EquivalentPorts{std::move(given)};
}

void issue_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// Steps shared by both functions: the schematic read, the layout path
// checked, the check run without the lock, its warnings issued.
tessik_cli::LvsRun run_check(const std::filesystem::path& layout_path,
                             const py::str& schematic_json, tessik_cli::LvsOptions options,
                             const std::optional<EquivalentPortsArg>& equivalent_ports) {
  const std::string json = schematic_json;
  {
    py::gil_scoped_release unlocked;
    auto schematic = tessik_cli::schematic_from_json_text(json);
    if (!schematic) throw py::value_error(schematic.error().message);
    options.schematic = std::move(schematic).value();
  }
  options.equivalent_ports = equivalent_ports_arg(equivalent_ports);
  options.layout = layout_path.string();
  require_utf8_path(options.layout);

  std::vector<std::string> warnings;
  auto run = [&] {
    py::gil_scoped_release unlocked;  // no Python object is touched from here on
    return tessik_cli::lvs(options, warnings);
  }();
  issue_warnings(warnings);
  if (!run) throw py::value_error(run.error().message);
  return std::move(run).value();
}

std::string lvs(const std::filesystem::path& layout_path, const py::str& schematic_json,
                const py::str& format, std::optional<int64_t> tolerance_nm,
                const py::object& short_layers, const py::object& connected_layers,
                const std::optional<EquivalentPortsArg>& equivalent_ports,
                std::optional<bool> use_pins, const std::optional<py::str>& top_cell,
                std::optional<bool> check_widths, std::optional<bool> explain) {
  tessik_cli::LvsOptions options;
  options.format = tessik_cli::lvs_output_format_named(std::string(format));
  options.tolerance_nm = tolerance_nm;
  options.short_layers = sequence_arg<lvs_core::Layer>(
      short_layers, "short_layers", "a sequence of (layer, datatype) tuples of 32-bit ints",
      layer_tuple);
  options.connected_layers = sequence_arg<lvs_core::LayerPair>(
      connected_layers, "connected_layers",
      "a sequence of ((l1, d1), (l2, d2)) tuples of 32-bit ints", layer_pair_tuple);
  options.use_pins = use_pins;
  if (top_cell) options.top_cell = std::string(*top_cell);
  options.check_widths = check_widths;
  options.explain = explain;
  return run_check(layout_path, schematic_json, std::move(options), equivalent_ports).report;
}

bool lvs_ok(const std::filesystem::path& layout_path, const py::str& schematic_json,
            std::optional<int64_t> tolerance_nm, std::optional<bool> check_widths) {
  tessik_cli::LvsOptions options;
  options.verdict_only = true;
  options.tolerance_nm = tolerance_nm;
  options.check_widths = check_widths;
  return run_check(layout_path, schematic_json, std::move(options), std::nullopt).verdict.ok;
}

}  // namespace

void register_lvs(py::module_& m) {
  m.def("lvs", &lvs, py::arg("layout_path"), py::arg("schematic_json"),
        py::arg("format") = py::str("yaml"), py::arg("tolerance_nm") = py::none(),
        py::arg("short_layers") = py::none(), py::arg("connected_layers") = py::none(),
        py::arg("equivalent_ports") = py::none(), py::arg("use_pins").noconvert() = py::none(),
        py::arg("top_cell") = py::none(), py::arg("check_widths").noconvert() = py::none(),
        py::arg("explain").noconvert() = py::none(),
        "lvs(layout_path, schematic_json, format=\"yaml\", tolerance_nm=None, short_layers=None, "
        "connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, "
        "check_widths=None, explain=None)\n--\n\n"
        "Run LVS comparison between a schematic and layout.\n\n"
        "Args:\n"
        "    layout_path: Path to layout GDS file\n"
        "    schematic_json: JSON string of schematic (recursive Parlet netlist)\n"
        "    format: Output format - \"yaml\" (default), \"json\", or \"lyrdb\"\n"
        "    tolerance_nm: Port matching tolerance in nanometers (default: None)\n"
        "    short_layers: List of (layer, datatype) tuples to check for shorts (default: None)\n"
        "    connected_layers: List of ((l1, d1), (l2, d2)) tuples for cross-layer short\n"
        "        detection (default: None)\n"
        "    equivalent_ports: Either a dict mapping component name to list of equivalent\n"
        "        port names, or the literal string \"auto\" to derive groups from GDS polygon\n"
        "        geometry (requires short_layers or connected_layers) (default: None)\n"
        "    use_pins: Use pin metadata from GDS cells as equivalent-port groups\n"
        "        (default: None, resolved to true unless overridden in the configuration)\n"
        "    top_cell: Override top cell name for hierarchical schematics (default: None)\n"
        "    check_widths: Report connections whose port widths differ by more than 1 nm\n"
        "        as width errors (default: None, resolved to false unless set in the\n"
        "        configuration)\n"
        "    explain: Add why each open port and missing connection fails: near ports and\n"
        "        the facts of the port pair (default: None, resolved to false unless set in\n"
        "        the configuration)\n\n"
        "Returns:\n"
        "    The LVS report as a string in the specified format\n");
  m.def("lvs_ok", &lvs_ok, py::arg("layout_path"), py::arg("schematic_json"),
        py::arg("tolerance_nm") = py::none(), py::arg("check_widths").noconvert() = py::none(),
        "lvs_ok(layout_path, schematic_json, tolerance_nm=None, check_widths=None)\n--\n\n"
        "Check if LVS passes between a schematic and layout.\n\n"
        "This is a convenience function that returns a boolean instead of a report.\n\n"
        "Args:\n"
        "    layout_path: Path to layout GDS file\n"
        "    schematic_json: JSON string of schematic (recursive Parlet netlist)\n"
        "    tolerance_nm: Port matching tolerance in nanometers (default: 1)\n"
        "    check_widths: Count width mismatches at connections as errors (default: None)\n\n"
        "Returns:\n"
        "    True if LVS passes (no errors), False otherwise\n");
}

}  // namespace tessik_python
