#include "python/bindings.h"

namespace py = pybind11;

namespace tessik_python {

// Members of this group arrive with the stage they expose.
void register_netlist(py::module_&) {}

}  // namespace tessik_python
