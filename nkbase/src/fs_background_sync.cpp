#include "nkbase/background_sync.h"

#include <cerrno>
#include <utility>

namespace nkbase::fs {

Result<void> BackgroundSync::wait() {
  task_.wait();
  if (!result_) return fail(Error::from_errno(ENOMEM));
  return std::move(*result_);
}

}  // namespace nkbase::fs
