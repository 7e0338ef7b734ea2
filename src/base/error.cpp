/*
 * Turns a TessikError into display text, prefixing the text with a phrase chosen by its kind.
 */
#include "base/error.h"

#include <cstring>

namespace tessik_core {

std::string TessikError::message() const {
  switch (kind) {
    case Kind::GdsError:
      return "GDS file error: " + text;
    case Kind::IoError:
      return "IO error: " + text;
    case Kind::MetadataParseError:
      return "Failed to parse metadata: " + text;
    case Kind::CellNotFound:
      return "Cell not found: " + text;
    case Kind::SerializationError:
      return "Serialization error: " + text;
    case Kind::ParseError:
      return "Parse error: " + text;
  }
  // Reached only for a kind outside the enumerators; the bare text is returned.
  return text;
}

// Example: err 2 gives strerror(2) followed by " (os error 2)".
TessikError io_error_from_errno(int err) {
  // Same wording as the system's own messages, plus the code for clarity.
  return TessikError::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) +
                         ")");
}

}  // namespace tessik_core
