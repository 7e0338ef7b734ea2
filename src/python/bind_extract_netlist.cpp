/*
 * Exposes netlist extraction from a GDS file to Python as extract_netlist, which returns YAML or
 * JSON text. The path and options are prepared while the interpreter lock is held. The lock is
 * then released for the extraction, and an error result becomes a ValueError.
 */
#include "cli/operations.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace tessik_python {

void register_extract_netlist(py::module_& m) {
  m.def(
      "extract_netlist",
      [](const std::filesystem::path& gds_path, const std::string& format, int64_t tolerance_nm) {
        // path::string() gives the native narrow form, and require_utf8_path raises ValueError
        // unless it is valid UTF-8.
        const std::string path = gds_path.string();
        require_utf8_path(path);
        tessik_cli::ExtractOptions options{path, tessik_cli::output_format_named(format),
                                           tolerance_nm};
        py::gil_scoped_release unlocked;  // no Python object is touched from here on
        // text_or_raise throws only a C++ exception here, and pybind11 turns it into a Python
        // ValueError once the lock has been taken back.
        return text_or_raise(tessik_cli::extract(options));
      },
      py::arg("gds_path"), py::arg("format") = "yaml", py::arg("tolerance_nm") = 1,
      "extract_netlist(gds_path, format=\"yaml\", tolerance_nm=...)\n--\n\n"
      "Extract a netlist from a GDS file.\n\n"
      "Args:\n"
      "    gds_path: Path to the GDS file\n"
      "    format: Output format, either \"yaml\" (default) or \"json\"\n"
      "    tolerance_nm: Port matching tolerance in nanometers (default: 1)\n\n"
      "Returns:\n"
      "    The extracted netlist as a string in the specified format\n");
}

}  // namespace tessik_python
