#pragma once

// The threads that write entries' contents while the calling thread goes on checking and
// creating the next entries, and the error that the unpack reports in the end: that of the
// first failing entry in the package's order, whichever thread met it and whenever.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "nkbase/thread.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

// The failures met by the threads that run entries, each recording into a slot of its own made
// before any entry runs: recording takes neither a lock nor memory, so it works inside a handler
// of std::bad_alloc.
class Failures {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Slots for threads 0 .. threads - 1.
  explicit Failures(std::size_t threads) : slots_(threads) {}

  // Entry `index` failed with `error` in thread `slot`. A slot keeps its lowest index.
  void record(std::size_t slot, std::size_t index, Error error) noexcept;
  // Entry `index` threw in thread `slot`; called inside the handler, which it never leaves by an
  // exception.
  void record_thrown(std::size_t slot, std::size_t index) noexcept;

  // The lowest index recorded so far in any slot; kNone while there is none.
  std::size_t lowest() const noexcept { return lowest_.load(std::memory_order_acquire); }
  bool any() const noexcept { return lowest() != kNone; }

  // The error of the lowest index, an exception's text for an exception; empty when nothing
  // failed. Only once every thread recording has ended.
  std::optional<Error> take();

 private:
  struct Slot {
    std::size_t index = kNone;
    std::optional<Error> error;
    std::exception_ptr thrown;
  };
  void lower_to(std::size_t index) noexcept;

  std::vector<Slot> slots_;
  std::atomic<std::size_t> lowest_{kNone};
};

// Threads that each run `work(thread number, job)` on the jobs pushed, one job at a time, in the
// order pushed; `work` must not throw. A thread that the system will not start is one fewer, down
// to none: started() tells, and with none the caller runs its jobs itself. At most
// kWaitingPerThread jobs per thread wait, so a push waits while that many do. Every thread is
// joined when the pool is dropped.
template <class Job>
class Workers {
 public:
  using Work = std::function<void(std::size_t, Job&)>;
  // Each waiting job holds an open file: a bound on them all too, well inside the 256
  // descriptors a macOS process gets by default.
  static constexpr std::size_t kWaitingPerThread = 8;
  static constexpr std::size_t kMaxWaiting = 32;
  // An idle thread is woken once this many jobs wait (or the caller is about to wait), not for
  // each: a wake-up costs about as much as writing a small file.
  static constexpr std::size_t kWakeBatch = 4;

  // Never throws: whatever keeps a thread from starting only makes the pool smaller.
  Workers(std::size_t wanted, Work work) noexcept {
    try {
      work_ = std::move(work);
      queue_.resize(std::min(wanted * kWaitingPerThread, kMaxWaiting));
      threads_.reserve(wanted);
    } catch (...) {
      return;
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        auto started = nkbase::start_thread([this, i] { run(i); });
        if (!started) break;
        threads_.push_back(std::move(*started));  // reserved: cannot throw
      } catch (...) {
        break;
      }
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { close_and_join(); }

  std::size_t started() const { return threads_.size(); }

  // Only when started() > 0.
  void push(Job&& job) {
    std::unique_lock lock(mutex_);
    if (waiting_ == capacity()) {
      wake_all();
      caller_waits_ = true;
      room_.wait(lock, [&] { return waiting_ < capacity(); });
      caller_waits_ = false;
    }
    queue_[(first_ + waiting_) % queue_.size()].emplace(std::move(job));
    ++waiting_;
    ++pending_;
    if (idle_ > 0 && waiting_ >= kWakeBatch) jobs_.notify_one();
  }

  // Returns once every job pushed has been done.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    wake_all();
    caller_waits_ = true;
    room_.wait(lock, [&] { return pending_ == 0; });
    caller_waits_ = false;
  }

 private:
  // Lets the threads finish the jobs already pushed, then waits for every one of them.
  void close_and_join() noexcept {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    jobs_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  std::size_t capacity() const {
    return std::min(threads_.size() * kWaitingPerThread, kMaxWaiting);
  }

  void wake_all() {
    if (idle_ > 0 && waiting_ > 0) jobs_.notify_all();
  }

  void run(std::size_t number) noexcept {
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        jobs_.wait(lock, [&] { return closed_ || waiting_ > 0; });
        --idle_;
        if (waiting_ == 0) return;
        job.swap(queue_[first_]);
        first_ = (first_ + 1) % queue_.size();
        --waiting_;
        if (caller_waits_) room_.notify_one();
      }
      work_(number, *job);
      job.reset();
      std::lock_guard lock(mutex_);
      --pending_;
      if (caller_waits_) room_.notify_one();
    }
  }

  Work work_;
  std::mutex mutex_;
  // The threads wait on `jobs_` for a job; the caller waits on `room_` for a free place or for
  // every job to be done.
  std::condition_variable jobs_;
  std::condition_variable room_;
  // A ring of one place per thread, made before any thread starts.
  std::vector<std::optional<Job>> queue_;
  std::size_t first_ = 0;
  std::size_t waiting_ = 0;
  std::size_t pending_ = 0;
  std::size_t idle_ = 0;
  bool caller_waits_ = false;
  bool closed_ = false;
  // Last; std::thread rather than std::jthread, which the libc++ of the macOS toolchains does not
  // offer yet.
  std::vector<std::thread> threads_;
};

}  // namespace nkupdate::archive
