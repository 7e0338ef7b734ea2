/*
 * Exposes extraction of the component port table from a GDS file to Python as extract_ports, which
 * returns YAML or JSON text. It follows the same order as extract_netlist: check the path, build
 * the options, drop the interpreter lock for the extraction, and raise ValueError on an error
 * result.
 */
#include "cli/operations.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace tessik_python {

void register_extract_ports(py::module_& m) {
  m.def(
      "extract_ports",
      [](const std::filesystem::path& gds_path, const std::string& format) {
        const std::string path = gds_path.string();
        require_utf8_path(path);
        // The format name is resolved while the lock is still held, before any work starts.
        tessik_cli::ExtractPortsOptions options{path, tessik_cli::output_format_named(format)};
        // The lock comes back when this guard leaves scope, before pybind11 converts the returned
        // string to a str.
        py::gil_scoped_release unlocked;  // no Python object is touched from here on
        return text_or_raise(tessik_cli::extract_ports(options));
      },
      py::arg("gds_path"), py::arg("format") = "yaml",
      "extract_ports(gds_path, format=\"yaml\")\n--\n\n"
      "Extract component port table from a GDS file.\n\n"
      "Returns a mapping of component name -> list of port names, as parsed from the\n"
      "GDS cell metadata (moldkit port properties).\n\n"
      "Args:\n"
      "    gds_path: Path to the GDS file\n"
      "    format: Output format, either \"yaml\" (default) or \"json\"\n\n"
      "Returns:\n"
      "    The component port table as a string in the specified format\n");
}

}  // namespace tessik_python
