#pragma once

#include <sys/types.h>

#include <string>

namespace nktest {

// A second process that takes the lock file at `path` and holds it until it is told to let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder() { let_go(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the holder took the lock.
  bool locked() const { return locked_; }

  // Ends the holder and waits for it.
  void let_go();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace nktest
