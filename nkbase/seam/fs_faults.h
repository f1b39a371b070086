#pragma once

#include <functional>

// Test builds only (the nkbase_fault_seam target): makes one system call made through the fs
// wrappers fail, the way a full disk or a failing device would.

namespace nkbase::fs::seam {

// While it lives, the wrapped calls of the thread that made it are counted from 1, and call
// number `nth` fails with `err` without being made (with `persistent`, every call from `nth` on,
// as a device that has gone away); every other call is made as usual. Calls of other threads are
// neither counted nor failed. At most one per thread at a time.
class InjectedFault {
 public:
  InjectedFault(long nth, int err, bool persistent = false);
  ~InjectedFault();
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;

  // Wrapped calls counted so far, the failed one included.
  long calls() const { return calls_; }
  // True once call number `nth` has failed.
  bool fired() const { return calls_ >= nth_; }

 private:
  friend int next_fault() noexcept;
  long nth_;
  int err_;
  bool persistent_;
  long calls_ = 0;
};

// While it lives, `before_each` runs before every wrapped call of the thread that made it (not
// for calls it makes itself), so a test can act at a point of an operation it can only observe,
// such as a file reaching a given content. At most one per thread at a time.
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
