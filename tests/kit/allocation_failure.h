#pragma once

// One failing allocation, for tests of what an exception escaping a step leaves behind. The
// test binary's global operator new serves everything else from malloc unchanged.

namespace nktest {

// While it lives, the thread that made it may be made to fail one allocation with
// std::bad_alloc: the first one it starts after `arm()`, which any thread may call.
class AllocationFailure {
 public:
  AllocationFailure();
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

  void arm();
  // True once the armed allocation has failed.
  bool fired() const;
};

}  // namespace nktest
