/*
 * Lets Python run the command-line tool in-process, and provides helpers that the other binding
 * files share: a UTF-8 check for path bytes, conversion of a path-like object to its filesystem
 * bytes, and conversion of an operation result into text or a ValueError. The cli function flushes
 * the Python and C++ output streams before and after the run so their output stays in order. When
 * the action fails, it ends the process directly.
 */
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace tessik_python {

namespace {

// Calls sys.<name>.flush() when that stream exists and is not None. A failing flush is cleared so
// that no Python error stays pending while C++ code continues.
void flush_python_stream(const char* name) {
  PyObject* stream = PySys_GetObject(name);  // borrowed
  if (stream == nullptr || stream == Py_None) return;
  PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
  if (r == nullptr) {
    PyErr_Clear();
  } else {
    Py_DECREF(r);
  }
}

// Python's writers are flushed first, then the iostreams, and last every C stdio stream through
// fflush(nullptr).
void flush_all() {
  flush_python_stream("stdout");
  flush_python_stream("stderr");
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

// Decoding with "strict" errors serves only as a check, and the decoded object is dropped at once.
// For example, the single byte 0xFF fails and raises ValueError.
void require_utf8_path(const std::string& s) {
  PyObject* decoded = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
  if (decoded == nullptr) {
    PyErr_Clear();
    throw py::value_error("path contains invalid UTF-8");
  }
  Py_DECREF(decoded);
}

// PyOS_FSPath returns a str or bytes, or raises TypeError for anything that is not path-like. A
// str is then encoded with the filesystem encoding, so both cases end as bytes, which must also be
// valid UTF-8.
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

// The result is taken by value so its string can be moved out.
std::string text_or_raise(tessik_cli::OperationResult<std::string> result) {
  if (!result) throw py::value_error(result.error().message);
  return std::move(result).value();
}

void register_cli(py::module_& m) {
  m.def(
      "cli",
      [](const std::vector<std::string>& args) {
        // Output from Python that precedes ours must come first.
        flush_all();
        // Output goes to the process's own std::cout and std::cerr, not through sys.stdout or
        // sys.stderr.
        tessik_cli::RunOutcome outcome = tessik_cli::run(args, {std::cout, std::cerr});
        flush_all();
        // std::_Exit skips atexit handlers, static destructors and interpreter shutdown, which is
        // why flush_all runs just before it.
        if (!outcome.action_succeeded) {
          // The command line ends the process with its own status, also when
          // it runs inside Python: no exception is raised.
          std::_Exit(outcome.exit_status);
        }
      },
      py::arg("args"),
      "cli(args)\n--\n\n"
      "Run the tessik CLI with the given arguments.\n\n"
      "This is used by the `tessik` console script entry point. Passing `sys.argv`\n"
      "behaves exactly like running the standalone executable.\n\n"
      "Args:\n"
      "    args: Command-line arguments (e.g. sys.argv)\n");
}

}  // namespace tessik_python
