#include "nkbase/thread.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "fs_fault_point.h"

namespace nkbase {

std::expected<std::thread, int> start_thread(std::function<void()> body) noexcept {
  if (int err = fs::fault_point::injected(); err != 0) return std::unexpected(err);
  if (int err = fs::fault_point::thread_refused(); err != 0) return std::unexpected(err);
  const auto inherited = fs::fault_point::inherited();
  try {
    return std::thread([inherited, body = std::move(body)] {
      fs::fault_point::adopt(inherited);
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value() != 0 ? e.code().value() : EAGAIN);
  } catch (...) {
    return std::unexpected(ENOMEM);
  }
}

BackgroundTask::BackgroundTask(std::function<void()> task) noexcept : task_(std::move(task)) {
  auto started = start_thread([this] { run(); });
  if (started)
    thread_ = std::move(*started);
  else
    run();
}

void BackgroundTask::run() noexcept {
  try {
    task_();
  } catch (...) {
    threw_ = true;
  }
}

void BackgroundTask::wait() noexcept {
  if (thread_.joinable()) thread_.join();
}

}  // namespace nkbase
