#pragma once

// The fault seam every wrapper in fs passes through. Production links the no-op of
// fs_fault_point_none.cpp; the test binary links nkbase/seam/fs_faults.cpp, whose definition of
// the same function keeps the no-op out of its link and can fail any one call.

#include <cerrno>

#include "nkbase/fs.h"

namespace nkbase::fs::fault_point {

// 0: make the call. Otherwise the errno the call fails with, without being made.
int injected() noexcept;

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
