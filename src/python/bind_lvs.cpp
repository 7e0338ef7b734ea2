// lvs, lvs_ok and assert_lvs: the LVS check on a layout file and a schematic
// given as JSON text, a file path or a dict. The check runs without the
// interpreter lock; its warnings are issued as UserWarning once the lock is
// back.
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

// Builds a TypeError message in the form "argument 'short_layers' must be <expected>, got 'ab'",
// using the repr of the offending value. Being noreturn, it can stand where a return would
// otherwise be needed.
[[noreturn]] void wrong_type(const char* parameter, const char* expected, const py::handle& got) {
  throw py::type_error(std::string("argument '") + parameter + "' must be " + expected + ", got " +
                       std::string(py::repr(got)));
}

// A sequence (not a text) whose items `item` converts; None is absent.
template <class T, class Item>
std::optional<std::vector<T>> sequence_arg(const py::object& value, const char* parameter,
                                           const char* expected, Item&& item) {
  // None leaves the option unset, so the run's own default applies.
  if (value.is_none()) return std::nullopt;
  // A str or bytes object is a Python sequence too, but it is rejected so that "ab" is never read
  // as two items.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !PySequence_Check(value.ptr())) {
    wrong_type(parameter, expected, value);
  }
  std::vector<T> out;
  // Every item must convert, otherwise the TypeError names that item. A partly converted list is
  // therefore never returned.
  for (const py::handle& entry : py::reinterpret_borrow<py::sequence>(value)) {
    std::optional<T> converted = item(entry);
    if (!converted) wrong_type(parameter, expected, entry);
    out.push_back(*converted);
  }
  return out;
}

// (layer, datatype): a tuple of two 32-bit ints.
std::optional<lvs_core::Layer> layer_tuple(const py::handle& item) {
  // Only a tuple of exactly two is accepted, so a list such as [1, 0] is rejected.
  if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) return std::nullopt;
  // The int32 casters load with conversion allowed. A value outside that range, such as 2**31,
  // fails to load, and any Python error left by the failed load is cleared so that the caller's
  // TypeError is the one raised.
  py::detail::make_caster<int32_t> layer, datatype;
  if (!layer.load(PyTuple_GET_ITEM(item.ptr(), 0), true) ||
      !datatype.load(PyTuple_GET_ITEM(item.ptr(), 1), true)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return lvs_core::Layer{static_cast<int32_t>(layer), static_cast<int32_t>(datatype)};
}

// For example, ((1, 0), (2, 0)) becomes LayerPair{{1, 0}, {2, 0}}. If either inner tuple fails,
// the whole pair is rejected.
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

// None gives nullopt, "auto" gives Auto, and any other str raises ValueError. A dict becomes
// Explicit groups.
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
  // std::map iterates in key order, so the groups follow sorted component names rather than the
  // order of the Python dict.
  for (const auto& [component, ports] : std::get<0>(*value))
    given.groups.emplace_back(component, ports);
  return lvs_core::EquivalentPorts{std::move(given)};
}

// Each warning is issued as a UserWarning with stacklevel 1. If a warnings filter turns warnings
// into errors, PyErr_WarnEx returns nonzero and that exception propagates, so the remaining
// warnings and the run's result are lost.
void issue_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view suffix : suffixes)
    if (text.ends_with(suffix)) return true;
  return false;
}

// The schematic as a designer holds it. A str is JSON text (as it always
// was) unless it ends in ".yml", ".yaml" or ".json" and does not begin with
// "{": no JSON text ends that way, so such a str is a file path. Path-like
// objects are paths; a dict is the netlist itself, flat or recursive, read
// through its JSON text. Anything else raises TypeError.
void schematic_arg(const py::object& value, tessik_cli::LvsOptions& options) {
  namespace runner = lvs_core::runner;
  using Entries = std::vector<runner::SchematicEntry>;
  // For example, "top.yml" is a path, '  {"a": 1}' is JSON text, and a str with no such suffix is
  // always parsed as JSON text.
  if (PyUnicode_Check(value.ptr())) {
    const std::string text = py::str(value);
    // Leading whitespace is skipped before testing for "{".
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool json = first != std::string::npos && text[first] == '{';
    if (!json && ends_with_any(text, {".yml", ".yaml", ".json"})) {
      // The path text comes from a Python str that has already been converted to UTF-8, so it is
      // stored as given.
      options.schematic = Entries{{std::nullopt, text}};
      return;
    }
    // Parsing needs only the std::string copy, so the lock can be released for it.
    py::gil_scoped_release unlocked;
    auto schematic = tessik_cli::schematic_from_json_text(text);
    if (!schematic) throw py::value_error(schematic.error().message);
    options.schematic = std::move(schematic).value();
    return;
  }
  if (PyDict_Check(value.ptr())) {
    // The dict is serialized by Python's json.dumps while the lock is held. Values that json.dumps
    // cannot serialize raise its own TypeError before any parsing happens.
    const std::string text = py::str(py::module_::import("json").attr("dumps")(value));
    py::gil_scoped_release unlocked;
    auto schematic = tessik_cli::schematic_from_json_value(text);
    if (!schematic) throw py::value_error(schematic.error().message);
    options.schematic = std::move(schematic).value();
    return;
  }
  // Only objects that have __fspath__ get past this point. A bytes object has no __fspath__, so it
  // raises TypeError here.
  if (PyObject_HasAttrString(value.ptr(), "__fspath__") == 0) {
    wrong_type("schematic_json", "JSON text, a path or a dict", value);
  }
  options.schematic = Entries{{std::nullopt, path_like_bytes(value)}};
}

// Steps shared by the functions: the schematic read, the layout path
// checked, the check run without the lock, its warnings issued.
tessik_cli::LvsRun run_check(const std::filesystem::path& layout_path, const py::object& schematic,
                             tessik_cli::LvsOptions options,
                             const std::optional<EquivalentPortsArg>& equivalent_ports) {
  // The schematic is read first, so its TypeError or ValueError comes before any problem with the
  // other arguments. options arrives by value and is completed here.
  schematic_arg(schematic, options);
  options.equivalent_ports = equivalent_ports_arg(equivalent_ports);
  options.layout = layout_path.string();
  require_utf8_path(options.layout);

  // Warnings are collected in a C++ vector during the run because issuing them needs the lock.
  std::vector<std::string> warnings;
  // The immediately invoked lambda limits the lock release to the check itself, and the lock is
  // back when the lambda returns.
  auto run = [&] {
    py::gil_scoped_release unlocked;  // no Python object is touched from here on
    return tessik_cli::lvs(options, warnings);
  }();
  // Warnings are issued before the result is tested, so a failed run still shows its warnings.
  issue_warnings(warnings);
  if (!run) throw py::value_error(run.error().message);
  return std::move(run).value();
}

// The settings lvs and assert_lvs share, converted in parameter order.
void set_options(tessik_cli::LvsOptions& options, std::optional<int64_t> tolerance_nm,
                 const py::object& short_layers, const py::object& connected_layers,
                 std::optional<bool> use_pins, const std::optional<py::str>& top_cell,
                 std::optional<bool> allow_schematic_opens, std::optional<bool> check_widths,
                 std::optional<bool> explain) {
  // Each argument left as None stays nullopt, so the configuration or the run's default decides
  // that setting.
  options.tolerance_nm = tolerance_nm;
  options.short_layers = sequence_arg<lvs_core::Layer>(
      short_layers, "short_layers", "a sequence of (layer, datatype) tuples of 32-bit ints",
      layer_tuple);
  options.connected_layers = sequence_arg<lvs_core::LayerPair>(
      connected_layers, "connected_layers",
      "a sequence of ((l1, d1), (l2, d2)) tuples of 32-bit ints", layer_pair_tuple);
  options.use_pins = use_pins;
  // top_cell is converted to std::string only when it is given.
  if (top_cell) options.top_cell = std::string(*top_cell);
  options.allow_schematic_opens = allow_schematic_opens;
  options.check_widths = check_widths;
  options.explain = explain;
}

std::string lvs(const std::filesystem::path& layout_path, const py::object& schematic_json,
                const py::str& format, std::optional<int64_t> tolerance_nm,
                const py::object& short_layers, const py::object& connected_layers,
                const std::optional<EquivalentPortsArg>& equivalent_ports,
                std::optional<bool> use_pins, const std::optional<py::str>& top_cell,
                std::optional<bool> allow_schematic_opens, std::optional<bool> check_widths,
                std::optional<bool> explain) {
  tessik_cli::LvsOptions options;
  options.format = tessik_cli::lvs_output_format_named(std::string(format));
  set_options(options, tolerance_nm, short_layers, connected_layers, use_pins, top_cell,
              allow_schematic_opens, check_widths, explain);
  // Only the report text reaches Python; the verdict is not returned.
  return run_check(layout_path, schematic_json, std::move(options), equivalent_ports).report;
}

// The number of error messages requested for the AssertionError text.
constexpr size_t kAssertedErrors = 20;

// None when the check passes; AssertionError with the verdict line and the
// first errors' messages, one per line, when it fails.
void assert_lvs(const std::filesystem::path& layout_path, const py::object& schematic_json,
                std::optional<int64_t> tolerance_nm, const py::object& short_layers,
                const py::object& connected_layers,
                const std::optional<EquivalentPortsArg>& equivalent_ports,
                std::optional<bool> use_pins, const std::optional<py::str>& top_cell,
                std::optional<bool> allow_schematic_opens, std::optional<bool> check_widths,
                std::optional<bool> explain) {
  tessik_cli::LvsOptions options;
  // Both assert_lvs and lvs_ok ask for the verdict only, and the AssertionError is built from
  // run.verdict and run.error_messages alone.
  options.verdict_only = true;
  options.error_messages = kAssertedErrors;
  set_options(options, tolerance_nm, short_layers, connected_layers, use_pins, top_cell,
              allow_schematic_opens, check_widths, explain);
  const tessik_cli::LvsRun run =
      run_check(layout_path, schematic_json, std::move(options), equivalent_ports);
  // A passing check returns None to Python.
  if (run.verdict.ok) return;
  std::string message = tessik_cli::verdict_line(run.verdict);
  for (const std::string& line : run.error_messages) message.append("\n").append(line);
  // A pending AssertionError is set, and error_already_set carries it out to Python with this
  // message.
  PyErr_SetString(PyExc_AssertionError, message.c_str());
  throw py::error_already_set();
}

// Short layers, connected layers, equivalent ports, pins, top cell and explain stay unset here.
bool lvs_ok(const std::filesystem::path& layout_path, const py::object& schematic_json,
            std::optional<int64_t> tolerance_nm, std::optional<bool> allow_schematic_opens,
            std::optional<bool> check_widths) {
  tessik_cli::LvsOptions options;
  options.verdict_only = true;
  options.tolerance_nm = tolerance_nm;
  options.allow_schematic_opens = allow_schematic_opens;
  options.check_widths = check_widths;
  return run_check(layout_path, schematic_json, std::move(options), std::nullopt).verdict.ok;
}

}  // namespace

void register_lvs(py::module_& m) {
  // noconvert on the bool arguments accepts only True, False or None, so 1 or "yes" raises
  // TypeError instead of counting as true.
  m.def("lvs", &lvs, py::arg("layout_path"), py::arg("schematic_json"),
        py::arg("format") = py::str("yaml"), py::arg("tolerance_nm") = py::none(),
        py::arg("short_layers") = py::none(), py::arg("connected_layers") = py::none(),
        py::arg("equivalent_ports") = py::none(), py::arg("use_pins").noconvert() = py::none(),
        py::arg("top_cell") = py::none(), py::arg("allow_schematic_opens").noconvert() = py::none(),
        py::arg("check_widths").noconvert() = py::none(),
        py::arg("explain").noconvert() = py::none(),
        "lvs(layout_path, schematic_json, format=\"yaml\", tolerance_nm=None, short_layers=None, "
        "connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, "
        "allow_schematic_opens=None, check_widths=None, explain=None)\n--\n\n"
        "Run LVS comparison between a schematic and layout.\n\n"
        "Args:\n"
        "    layout_path: Path to layout GDS file\n"
        "    schematic_json: JSON string of schematic (recursive Parlet netlist); or the\n"
        "        path of a schematic file (a str ending in .yml, .yaml or .json, or any\n"
        "        os.PathLike); or the netlist as a dict (recursive or flat)\n"
        "    format: Output format - \"yaml\" (default), \"json\", \"lyrdb\", or \"html\"\n"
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
        "    allow_schematic_opens: Do not report open ports that the schematic leaves\n"
        "        unconnected too (default: None, resolved to false unless set in the\n"
        "        configuration)\n"
        "    check_widths: Report connections whose port widths differ by more than 1 nm\n"
        "        as width errors (default: None, resolved to false unless set in the\n"
        "        configuration)\n"
        "    explain: Add why each open port and missing connection fails: near ports and\n"
        "        the facts of the port pair (default: None, resolved to false unless set in\n"
        "        the configuration)\n\n"
        "Returns:\n"
        "    The LVS report as a string in the specified format\n");
  m.def("lvs_ok", &lvs_ok, py::arg("layout_path"), py::arg("schematic_json"),
        py::arg("tolerance_nm") = py::none(),
        py::arg("allow_schematic_opens").noconvert() = py::none(),
        py::arg("check_widths").noconvert() = py::none(),
        "lvs_ok(layout_path, schematic_json, tolerance_nm=None, allow_schematic_opens=None, "
        "check_widths=None)\n--\n\n"
        "Check if LVS passes between a schematic and layout.\n\n"
        "This is a convenience function that returns a boolean instead of a report.\n\n"
        "Args:\n"
        "    layout_path: Path to layout GDS file\n"
        "    schematic_json: JSON string of schematic (recursive Parlet netlist); or the\n"
        "        path of a schematic file (a str ending in .yml, .yaml or .json, or any\n"
        "        os.PathLike); or the netlist as a dict (recursive or flat)\n"
        "    tolerance_nm: Port matching tolerance in nanometers (default: 1)\n"
        "    allow_schematic_opens: As for lvs (default: None)\n"
        "    check_widths: Count width mismatches at connections as errors (default: None)\n\n"
        "Returns:\n"
        "    True if LVS passes (no errors), False otherwise\n");
}

void register_assert_lvs(py::module_& m) {
  // Takes the same keywords and defaults as lvs except format.
  m.def("assert_lvs", &assert_lvs, py::arg("layout_path"), py::arg("schematic_json"),
        py::arg("tolerance_nm") = py::none(), py::arg("short_layers") = py::none(),
        py::arg("connected_layers") = py::none(), py::arg("equivalent_ports") = py::none(),
        py::arg("use_pins").noconvert() = py::none(), py::arg("top_cell") = py::none(),
        py::arg("allow_schematic_opens").noconvert() = py::none(),
        py::arg("check_widths").noconvert() = py::none(),
        py::arg("explain").noconvert() = py::none(),
        "assert_lvs(layout_path, schematic_json, tolerance_nm=None, short_layers=None, "
        "connected_layers=None, equivalent_ports=None, use_pins=None, top_cell=None, "
        "allow_schematic_opens=None, check_widths=None, explain=None)\n--\n\n"
        "Assert that LVS passes between a schematic and layout, for test suites.\n\n"
        "Takes the arguments of lvs except format.\n\n"
        "Raises:\n"
        "    AssertionError: when the check fails; its message is the verdict line\n"
        "        (\"LVS FAILED: ...\") and the messages of the first 20 errors, one per line\n"
        "    ValueError, TypeError: as lvs\n");
}

}  // namespace tessik_python
