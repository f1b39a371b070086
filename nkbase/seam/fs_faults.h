#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Test builds only (the nkbase_fault_seam target): makes one system call made through the fs
// wrappers fail, the way a full disk or a failing device would.
//
// A fault or a disk's room set by a thread also reaches the threads started on its behalf through
// nkbase::start_thread (the unpack's workers): their calls count as the setting thread's. Such
// threads must end before the fault or room does, as the unpack's workers do before it returns.

namespace nkbase::fs::seam {

// While it lives, the wrapped calls of the thread that made it (and of the threads started on its
// behalf) are counted from 1 in the order they are made, and call number `nth` fails with `err`
// without being made (with `persistent`, every call from `nth` on, as a device that has gone
// away); every other call is made as usual. Starting such a thread counts as a call too: when it
// fails, the thread is not started. Calls of other threads are neither counted nor failed. At most
// one per thread at a time.
class InjectedFault {
 public:
  InjectedFault(long nth, int err, bool persistent = false);
  ~InjectedFault();
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;

  // Wrapped calls counted so far, the failed one included.
  long calls() const { return calls_.load(); }
  // True once call number `nth` has failed.
  bool fired() const { return calls() >= nth_; }

 private:
  friend int next_fault() noexcept;
  long nth_;
  int err_;
  bool persistent_;
  std::atomic<long> calls_{0};
};

// While it lives, the wrapped writes of the thread that made it (and of the threads started on
// its behalf) share a disk with room for `bytes` more: a write that would pass it writes what
// still fits, and the next one fails with ENOSPC. Room is not given back when files are removed.
// At most one per thread at a time.
class DiskRoom {
 public:
  explicit DiskRoom(std::uint64_t bytes);
  ~DiskRoom();
  DiskRoom(const DiskRoom&) = delete;
  DiskRoom& operator=(const DiskRoom&) = delete;

  // Bytes written so far.
  std::uint64_t used() const { return used_.load(); }
  // Writes refused with ENOSPC because no room was left.
  long refusals() const { return refusals_.load(); }

 private:
  friend std::size_t take_room(std::size_t wanted) noexcept;
  std::uint64_t bytes_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<long> refusals_{0};
};

// While it lives, threads started on behalf of the thread that made it (nkbase::start_thread)
// fail to start with EAGAIN once `allowed` of them have started, as when the system has no more
// threads to give. At most one per thread at a time.
class ThreadLimit {
 public:
  explicit ThreadLimit(long allowed);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

  long started() const { return started_.load(); }
  long refused() const { return refused_.load(); }

 private:
  friend int refuse_thread() noexcept;
  long allowed_;
  std::atomic<long> started_{0};
  std::atomic<long> refused_{0};
};

// While it lives, `before_each` runs before every wrapped call of the thread that made it (not
// for calls it makes itself, nor for calls of other threads), so a test can act at a point of an
// operation it can only observe, such as a file reaching a given content. At most one per thread
// at a time.
class CallObserver {
 public:
  explicit CallObserver(std::function<void()> before_each);
  ~CallObserver();
  CallObserver(const CallObserver&) = delete;
  CallObserver& operator=(const CallObserver&) = delete;

 private:
  friend int next_fault() noexcept;
  std::function<void()> before_each_;
  bool running_ = false;
};

}  // namespace nkbase::fs::seam
