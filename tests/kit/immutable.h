#pragma once

// The file system's immutable flag: an entry that carries it cannot be renamed, removed or
// changed, and a directory that carries it keeps its entries, even for root. Tests use it for a
// bundle that cannot be moved or removed.

#include <string>

namespace nktest {

// Sets or clears the flag on `path` itself. False when the file system or the process cannot.
bool set_immutable(const std::string& path, bool on);

// Holds the flag on a path and clears it when dropped, so that the test's directory can go.
class ImmutableFlag {
 public:
  explicit ImmutableFlag(std::string path) : path_(std::move(path)) {
    held_ = set_immutable(path_, true);
  }
  ~ImmutableFlag() { clear(); }
  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;

  // False when the flag could not be set; the test should then be skipped.
  bool held() const { return held_; }
  void clear() {
    if (held_) held_ = !set_immutable(path_, false);
  }

 private:
  std::string path_;
  bool held_ = false;
};

}  // namespace nktest
