// Whole-file reading and all-or-nothing writing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessik_core {

// Immutable bytes shared by everything that holds a copy: a view into them
// stays valid while any holder lives, and moving a holder never moves them.
struct SharedBytes {
  std::shared_ptr<const char> data;
  size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
  // Takes over a string's bytes without copying them.
  static SharedBytes from_string(std::string bytes);
};

// Reads the whole file into a buffer of the file's size, filled by read()
// directly: one copy from the page cache and no zero-filling, so a file costs
// its size once. IoError with the system's message on failure.
Result<SharedBytes> read_file_shared(const std::string& path);

// Same as an owned string.
Result<std::string> read_file(const std::string& path);

// The path between single quotes as a message shows it: as given, with each
// ill-formed UTF-8 sequence shown as U+FFFD.
std::string quoted_path(std::string_view path);

// A text file whole, for readers that need UTF-8. Its IoErrors name the
// file: "cannot read 'path': <system message>", or "'path' is not UTF-8
// text: stream did not contain valid UTF-8 at byte N".
Result<SharedBytes> read_text_file(const std::string& path);

// Writes `content` to `path` whole or not at all: a temporary file in the same
// directory is written, flushed and renamed over the target. IoError "cannot
// write 'path': <system message>" on failure.
Status write_file_atomic(const std::string& path, const std::string& content);

}  // namespace tessik_core
