// include_from_rdb, exclude_from_rdb and filter_rdb: the report database filters for Python.
#include <Python.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/bindings.h"
#include "rdb/filter.h"

namespace py = pybind11;

namespace tessik_python {

namespace {

using tessik_rdb::FilterDecision;

// The UTF-8 text of a Python str, borrowed from the object (CPython keeps the
// encoded form with it, so an ASCII document is not copied). A str that cannot
// be encoded (a lone surrogate) fails the conversion like any wrong argument.
std::string_view utf8_of(const py::str& s, const char* function, const char* parameter) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(function) + "(): argument '" + parameter +
                         "' must be a str encodable as UTF-8");
  }
  return {data, static_cast<std::size_t>(size)};
}

// NumPy's boolean scalar, recognised by its type name as pybind11's own bool
// caster does, so that numpy need not be imported: "numpy.bool" since NumPy 2,
// "numpy.bool_" before.
bool is_numpy_bool(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

// Keep or Drop for a bool or NumPy boolean; anything else sets TypeError.
FilterDecision decision_of(PyObject* result) {
  if (result == Py_True) return FilterDecision::Keep;
  if (result == Py_False) return FilterDecision::Drop;
  if (is_numpy_bool(result)) {
    int truth = PyObject_IsTrue(result);
    if (truth < 0) return FilterDecision::Error;
    return truth ? FilterDecision::Keep : FilterDecision::Drop;
  }
  PyErr_Format(PyExc_TypeError, "filter_rdb(): predicate must return a bool, not %.200s",
               Py_TYPE(result)->tp_name);
  return FilterDecision::Error;
}

}  // namespace

void register_rdb(py::module_& m) {
  m.def(
      "include_from_rdb",
      [](const py::str& xml, const std::vector<std::string>& paths) {
        return tessik_rdb::include_from_rdb(utf8_of(xml, "include_from_rdb", "xml"), paths);
      },
      py::arg("xml"), py::arg("paths"),
      "include_from_rdb(xml, paths)\n--\n\n"
      "Return a new lyrdb XML with only those item blocks whose category path\n"
      "matches one of paths.\n\n"
      "Matching is by dot-boundary prefix: a query q matches a path p when p\n"
      "equals q or p starts with q followed by \".\". So \"LVS.net\" matches\n"
      "\"LVS.net.missing_in_layout\" and \"LVS.net.missing_in_schematic\" but not\n"
      "\"LVS.network\".\n\n"
      "Args:\n"
      "    xml: Source lyrdb XML string.\n"
      "    paths: Category paths to keep (empty list drops every item).\n\n"
      "Returns:\n"
      "    Filtered lyrdb XML string.\n");

  m.def(
      "exclude_from_rdb",
      [](const py::str& xml, const std::vector<std::string>& paths) {
        return tessik_rdb::exclude_from_rdb(utf8_of(xml, "exclude_from_rdb", "xml"), paths);
      },
      py::arg("xml"), py::arg("paths"),
      "exclude_from_rdb(xml, paths)\n--\n\n"
      "Return a new lyrdb XML with the item blocks whose category path matches\n"
      "one of paths removed.\n\n"
      "Matching is by dot-boundary prefix, as in include_from_rdb: a query q\n"
      "matches a path p when p equals q or p starts with q followed by \".\".\n\n"
      "Args:\n"
      "    xml: Source lyrdb XML string.\n"
      "    paths: Category paths to drop (empty list keeps every item).\n\n"
      "Returns:\n"
      "    Filtered lyrdb XML string.\n");

  m.def(
      "filter_rdb",
      [](const py::str& xml, const py::function& predicate) {
        std::string_view text = utf8_of(xml, "filter_rdb", "xml");
        // Raw C API calls: a failure leaves the exception set in the
        // interpreter and answers Error, which stops the scan at once; no C++
        // exception crosses the library.
        auto decide = [&predicate](std::string_view category) {
          PyObject* arg = PyUnicode_DecodeUTF8(category.data(),
                                               static_cast<Py_ssize_t>(category.size()), "strict");
          if (arg == nullptr) return FilterDecision::Error;
          PyObject* result = PyObject_CallOneArg(predicate.ptr(), arg);
          Py_DECREF(arg);
          if (result == nullptr) return FilterDecision::Error;
          FilterDecision decision = decision_of(result);
          Py_DECREF(result);
          return decision;
        };
        std::optional<std::string> out = tessik_rdb::filter_rdb(text, decide);
        // Re-raises the very exception object the predicate (or the result
        // check) left set.
        if (!out) throw py::error_already_set();
        return std::move(*out);
      },
      py::arg("xml"), py::arg("predicate"),
      "filter_rdb(xml, predicate)\n--\n\n"
      "Return a new lyrdb XML keeping only the item blocks for which\n"
      "predicate(category_path) returns True.\n\n"
      "Errors raised by the predicate propagate to the caller.\n\n"
      "Args:\n"
      "    xml: Source lyrdb XML string.\n"
      "    predicate: Callable taking the item's category path (str) and returning\n"
      "        a bool (a Python bool or a NumPy boolean).\n\n"
      "Returns:\n"
      "    Filtered lyrdb XML string.\n");
}

}  // namespace tessik_python
