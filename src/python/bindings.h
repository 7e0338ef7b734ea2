// Registration of the module's members, one function per group. The module
// adds them in a fixed order (see module.cpp).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "cli/operations.h"

namespace tessik_python {

void register_extract_netlist(pybind11::module_& m);
void register_extract_ports(pybind11::module_& m);
void register_lvs(pybind11::module_& m);  // lvs, lvs_ok
void register_assert_lvs(pybind11::module_& m);
void register_netlist(pybind11::module_& m);  // convert, simplify, load_schematics
void register_rdb(pybind11::module_& m);      // include_from_rdb, exclude_from_rdb, filter_rdb
void register_cli(pybind11::module_& m);

// Raises ValueError("path contains invalid UTF-8") unless `s` is valid UTF-8.
void require_utf8_path(const std::string& s);

// A path-like object's path as bytes: os.fspath, then the file-system
// encoding (a str holding surrogate escapes turns back into its original
// bytes), which must be UTF-8. Raises os.fspath's TypeError for anything
// that is not a path.
std::string path_like_bytes(const pybind11::handle& item);

// An operation's text, or ValueError with its message. Raising needs no
// interpreter lock: pybind11 sets the exception once the lock is back.
std::string text_or_raise(tessik_cli::OperationResult<std::string> result);

}  // namespace tessik_python
