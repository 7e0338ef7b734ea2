// Two pieces of work at once, for the stages that split in two.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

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

// Frees `records` on a thread of its own, so that the caller does not wait
// for millions of small records to go back to the allocator; here, when no
// thread can be had. The thread may outlive the caller, never the process.
template <typename T>
void free_beside(T&& records) {
  try {
    std::thread([gone = std::forward<T>(records)]() mutable {
      const auto freed = std::move(gone);
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace tessik_core
