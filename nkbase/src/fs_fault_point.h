#pragma once

// The fault seam every wrapper in fs passes through. Production links the no-op of
// fs_fault_point_none.cpp; the test binary links nkbase/seam/fs_faults.cpp, whose definitions of
// the same functions keep the no-op out of its link and can fail any one call, in the thread that
// set the fault or in a thread started on its behalf.

#include <cerrno>
#include <cstddef>

#include "nkbase/fs.h"

namespace nkbase::fs::fault_point {

// 0: make the call. Otherwise the errno the call fails with, without being made.
int injected() noexcept;

// How many of `wanted` bytes a write may hand to the system: all of them, except where a test
// makes the disk nearly full; 0 when it is full.
std::size_t room_for(std::size_t wanted) noexcept;

// 0 when a thread may be started on the calling thread's behalf; otherwise the errno its start
// fails with, as when the system has no more threads to give.
int thread_refused() noexcept;

// What the seam holds for the calling thread, handed to a thread started to work on its behalf
// so that the seam treats that thread's calls as the caller's. Opaque; empty in production.
struct Inherited {
  void* fault = nullptr;
  void* room = nullptr;
  void* threads = nullptr;
};
Inherited inherited() noexcept;
// Makes `state` the calling thread's for as long as the thread runs.
void adopt(const Inherited& state) noexcept;

// `call`, a system call that returns -1 and sets errno on failure, through the seam and
// repeated on EINTR.
template <class Call>
auto checked(Call call) -> decltype(call()) {
  if (int err = injected(); err != 0) {
    errno = err;
    return -1;
  }
  return retry_eintr(call);
}

}  // namespace nkbase::fs::fault_point
