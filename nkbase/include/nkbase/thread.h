#pragma once

#include <expected>
#include <functional>
#include <thread>

namespace nkbase {

// Starts `body` on a new thread that works on behalf of the calling thread: the test builds'
// fault seam counts the new thread's system calls as the caller's, and the start itself as one of
// them. Never throws: the errno that kept the thread from starting (EAGAIN when the system has no
// thread to give, ENOMEM) instead. `body` itself must not throw.
std::expected<std::thread, int> start_thread(std::function<void()> body) noexcept;

// Runs `task` on a thread started as start_thread does, while the caller goes on; when no thread
// can be started, at once on the calling thread, before the constructor returns. wait(), or
// dropping this, waits for its end. An exception from `task` ends the task and nothing else:
// threw() tells, once it has ended.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> task) noexcept;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() { wait(); }

  void wait() noexcept;
  bool threw() const noexcept { return threw_; }

 private:
  void run() noexcept;

  std::function<void()> task_;
  std::thread thread_;
  bool threw_ = false;
};

}  // namespace nkbase
