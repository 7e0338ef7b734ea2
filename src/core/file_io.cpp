/*
 * Reads whole files into shared buffers sized from fstat, checks text files for UTF-8, and writes
 * files through a temporary file renamed over the target. read_file_shared does the reading for
 * read_file and read_text_file. read_text_file and write_file_atomic put the action and the quoted
 * path before the system's message through about_file.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/text.h"

namespace tessik_core {

SharedBytes SharedBytes::from_string(std::string bytes) {
  auto holder = std::make_shared<const std::string>(std::move(bytes));
  const size_t size = holder->size();
  // The aliasing constructor shares ownership of the string while pointing at its characters, so
  // copies and moves of the SharedBytes never move the bytes.
  return {std::shared_ptr<const char>(holder, holder->data()), size};
}

Result<SharedBytes> read_file_shared(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error_from_errno(errno);
  struct stat st{};
  // A directory is reported as EISDIR here rather than left to read().
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0) {
    ::close(fd);
    return io_error_from_errno(err);
  }
  // Pipes and devices report no size: they grow the buffer as they go.
  size_t cap = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  std::unique_ptr<char, decltype(&std::free)> buf(
      static_cast<char*>(std::malloc(cap == 0 ? 1 : cap)), &std::free);
  bool out_of_memory = !buf;
  size_t size = 0;
  while (err == 0 && !out_of_memory) {
    // A full buffer reads into `probe` first, so a file that did not grow
    // since fstat ends without reallocating.
    char probe[4096];
    const bool full = size == cap;
    const ssize_t n =
        full ? ::read(fd, probe, sizeof probe) : ::read(fd, buf.get() + size, cap - size);
    if (n < 0) {
      // EINTR retries the read; any other error ends the loop at the while test.
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    if (full) {
      // For a pipe, cap starts at 0: the first read lands in probe and cap becomes 4096; when that
      // fills, cap becomes 2 * 4096 + 4096 = 12288.
      cap = cap * 2 + sizeof probe;
      char* grown = static_cast<char*>(std::realloc(buf.get(), cap));
      if (grown == nullptr) {
        out_of_memory = true;
        continue;
      }
      (void)buf.release();
      buf.reset(grown);
      std::memcpy(buf.get() + size, probe, static_cast<size_t>(n));
    }
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  if (err != 0) return io_error_from_errno(err);
  // Running out of memory throws instead of returning an error; read_gds_file catches it.
  if (out_of_memory) throw std::bad_alloc();
  return SharedBytes{std::shared_ptr<const char>(
                         buf.release(), [](const char* p) { std::free(const_cast<char*>(p)); }),
                     size};
}

Result<std::string> read_file(const std::string& path) {
  auto bytes = read_file_shared(path);
  if (!bytes) return bytes.take_error();
  return std::string(bytes->view());
}

namespace {

// The system's error for a file, with the action and the path before it.
TessikError about_file(const char* action, const std::string& path, TessikError error) {
  error.text = std::string(action) + " " + quoted_path(path) + ": " + error.text;
  return error;
}

Status write_whole(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path dir = target.parent_path();
  // The temporary sits beside the target so the rename stays on one filesystem: "out/a.gds" gives
  // "out/.a.gds.tmp.XXXXXX".
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                     target.filename().string() + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return io_error_from_errno(errno);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return io_error_from_errno(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Keep the permissions a plain create would give (mkstemp uses 0600).
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return io_error_from_errno(err);
  }
  // Until this rename the target keeps its old content; if the rename fails, the temporary is
  // removed.
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return io_error_from_errno(err);
  }
  return ok_status();
}

}  // namespace

std::string quoted_path(std::string_view path) {
  std::string storage;
  const std::string_view shown = pl_netlist::to_valid_utf8(path, storage);
  std::string quoted;
  quoted.reserve(shown.size() + 2);
  quoted.append(1, '\'').append(shown).append(1, '\'');
  return quoted;
}

Result<SharedBytes> read_text_file(const std::string& path) {
  auto bytes = read_file_shared(path);
  if (!bytes) return about_file("cannot read", path, bytes.take_error());
  // The offset equals the size exactly when every byte is valid UTF-8.
  const size_t bad = pl_netlist::utf8_error_offset(bytes->view());
  if (bad != bytes->size) {
    return TessikError::io(quoted_path(path) +
                           " is not UTF-8 text: stream did not contain valid UTF-8 at byte " +
                           std::to_string(bad));
  }
  return std::move(bytes).value();
}

Status write_file_atomic(const std::string& path, const std::string& content) {
  auto written = write_whole(path, content);
  if (!written) return about_file("cannot write", path, written.take_error());
  return written;
}

}  // namespace tessik_core
