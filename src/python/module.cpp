// The _tessik extension module. Members are added in this order: the
// functions extract_netlist, extract_ports, lvs, lvs_ok, convert, simplify,
// load_schematics, include_from_rdb, exclude_from_rdb, filter_rdb, cli, then
// the constant DEFAULT_TOLERANCE_NM, then assert_lvs. Each binding converts arguments, calls
// the library and converts the result; nothing else lives here.
#include "python/bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_tessik, m) {
  m.doc() = "";
  py::options options;
  options.disable_function_signatures();
  tessik_python::register_extract_netlist(m);
  tessik_python::register_extract_ports(m);
  tessik_python::register_lvs(m);
  tessik_python::register_netlist(m);
  tessik_python::register_rdb(m);
  tessik_python::register_cli(m);
  m.attr("DEFAULT_TOLERANCE_NM") = py::int_(1);
  tessik_python::register_assert_lvs(m);
}
