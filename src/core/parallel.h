// Work on a second thread: two pieces at once, and work beside the caller's
// own. Every thread started here is joined before its owner returns.
#pragma once

#include <exception>
#include <functional>
#include <future>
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

// Work run on a second thread from construction until finish(), or run at
// once when no thread can be had. finish() waits for it and rethrows what
// it threw; the destructor waits as well.
class BesideTask {
 public:
  explicit BesideTask(const std::function<void()>& work) {
    try {
      future_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      work();
    }
  }
  ~BesideTask() {
    if (future_.valid()) future_.wait();
  }
  BesideTask(const BesideTask&) = delete;
  BesideTask& operator=(const BesideTask&) = delete;
  void finish() {
    if (future_.valid()) future_.get();
  }

 private:
  std::future<void> future_;
};

}  // namespace tessik_core
