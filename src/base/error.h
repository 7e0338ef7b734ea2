// The one error type of the library and the Result<T> that carries it across
// every operation boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessik_core {

struct TessikError {
  enum class Kind {
    GdsError,
    IoError,
    MetadataParseError,
    CellNotFound,
    SerializationError,
    ParseError,
  };

  Kind kind = Kind::ParseError;
  // The variant's text; for IoError the operating system's message.
  std::string text;

  static TessikError gds(std::string t) { return {Kind::GdsError, std::move(t)}; }
  static TessikError io(std::string os_message) { return {Kind::IoError, std::move(os_message)}; }
  static TessikError metadata(std::string t) { return {Kind::MetadataParseError, std::move(t)}; }
  static TessikError cell_not_found(std::string t) { return {Kind::CellNotFound, std::move(t)}; }
  static TessikError serialization(std::string t) {
    return {Kind::SerializationError, std::move(t)};
  }
  static TessikError parse(std::string t) { return {Kind::ParseError, std::move(t)}; }

  // Display text, e.g. "GDS file error: truncated record at byte 12".
  std::string message() const;
};

// An IoError built from errno (or an explicit error number).
TessikError io_error_from_errno(int err);

// Holds either a value or an error, a TessikError unless the boundary has
// errors of its own. Small on purpose: std::expected is not available on every
// compiler we build with.
template <class T, class E = TessikError>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(v_); }
  E&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

using Status = Result<std::monostate>;
inline Status ok_status() { return Status(std::monostate{}); }

}  // namespace tessik_core
