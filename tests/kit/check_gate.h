#pragma once

// A code-signature tool for nk_release_child that stops a publish at its check of the unpacked
// package (after the package is built, before anything is placed) until the test lets it go.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "kit/temp_dir.h"

namespace nktest {

class PackageCheckGate {
 public:
  // A closed gate whose files live in `dir`.
  explicit PackageCheckGate(const TempDir& dir);
  // Opens the gate, so no check waits any longer.
  ~PackageCheckGate() { open(); }
  PackageCheckGate(const PackageCheckGate&) = delete;
  PackageCheckGate& operator=(const PackageCheckGate&) = delete;

  // The tool: the code-signature stand-in, except that while the gate is closed a check of a
  // bundle named NkDeskLink.app first marks that the nkrelease process `pid` got there, then
  // waits for the gate to open.
  const std::string& tool() const { return tool_; }
  // Whether the nkrelease process `pid` has reached its package check.
  bool reached(pid_t pid) const;
  void open();

 private:
  std::string tool_;
  std::string gate_;
  std::string marks_;
};

// Asks `done` until it says yes, at most `limit`; whether it did. For events another process
// brings about, never for the passing of time itself.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace nktest
