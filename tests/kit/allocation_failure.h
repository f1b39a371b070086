#pragma once

// One failing allocation, for tests of what an exception escaping a step leaves behind. The
// test binary's global operator new serves everything else from malloc unchanged.

namespace nktest {

// While it lives, the thread that made it may be made to fail one allocation with
// std::bad_alloc: the `nth` one it starts after `arm(nth)`, which any thread may call. With
// `every_thread`, the allocations of every thread are counted together and any of them may be
// the one.
class AllocationFailure {
 public:
  explicit AllocationFailure(bool every_thread = false);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

  void arm(long nth = 1);
  // True once the armed allocation has failed.
  bool fired() const;
};

}  // namespace nktest
