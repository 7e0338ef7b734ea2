// Two pieces of work at once, for the stages that split in two.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace tessik_core {

// Runs `a` on a second thread while `b` runs on this one (or both here when
// `parallel` is false or no thread can be had). An exception from either is
// rethrown here once both have finished.
template <typename A, typename B>
void run_both(bool parallel, A&& a, B&& b) {
  std::exception_ptr failed;
  std::thread other;
  if (parallel) {
    try {
      other = std::thread([&] {
        try {
          a();
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      parallel = false;
    }
  }
  if (!parallel) {
    a();
    b();
    return;
  }
  try {
    b();
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace tessik_core
