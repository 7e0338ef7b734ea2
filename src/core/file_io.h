// Whole-file reading and all-or-nothing writing.
#pragma once

#include <string>

#include "core/error.h"

namespace tessik_core {

// Reads the whole file; IoError with the system's message on failure.
Result<std::string> read_file(const std::string& path);

// Writes `content` to `path` whole or not at all: a temporary file in the same
// directory is written, flushed and renamed over the target.
Status write_file_atomic(const std::string& path, const std::string& content);

}  // namespace tessik_core
