#pragma once

// The threads that write entries' contents while the calling thread goes on checking and
// creating the next entries, and the error that the unpack reports in the end: that of the
// first failing entry in the package's order, whichever thread met it and whenever.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::archive {

// The failure of the entry with the lowest index among those recorded. Thread-safe.
class FirstFailure {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  void record(std::size_t index, Error error);
  // The lowest index recorded so far, kNone while there is none.
  std::size_t index() const { return index_.load(std::memory_order_acquire); }
  // The error of that entry; empty when nothing failed.
  std::optional<Error> take();

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> index_{kNone};
  std::optional<Error> error_;
};

// Threads that each run `work` on the jobs pushed, one job at a time, in the order they take
// them. At most as many jobs wait as there are threads, so a push waits when they are all
// busy. Every thread is joined when the pool is dropped.
template <class Job, class State>
class Workers {
 public:
  using Work = std::function<void(State&, Job&&)>;

  Workers(std::vector<State> states, Work work) : work_(std::move(work)) {
    threads_.reserve(states.size());
    capacity_ = states.size();
    try {
      for (auto& state : states)
        threads_.emplace_back([this, state = std::move(state)]() mutable { run(state); });
    } catch (...) {
      close_and_join();
      throw;
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { close_and_join(); }

  void push(Job job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < capacity_; });
    queue_.push_back(std::move(job));
    ++pending_;
    changed_.notify_all();
  }

  // Returns once every job pushed has been done.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  // Lets the threads finish the jobs already pushed, then waits for every one of them.
  void close_and_join() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void run(State& state) {
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job.emplace(std::move(queue_.front()));
        queue_.pop_front();
        changed_.notify_all();
      }
      work_(state, std::move(*job));
      {
        std::lock_guard lock(mutex_);
        --pending_;
      }
      changed_.notify_all();
    }
  }

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::size_t capacity_ = 0;
  std::size_t pending_ = 0;
  bool closed_ = false;
  // Last; std::thread rather than std::jthread, which the libc++ of the macOS toolchains does not
  // offer yet.
  std::vector<std::thread> threads_;
};

}  // namespace nkupdate::archive
