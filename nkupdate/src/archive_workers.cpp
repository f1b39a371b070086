#include "archive_workers.h"

namespace nkupdate::archive {

void FirstFailure::record(std::size_t index, Error error) {
  std::lock_guard lock(mutex_);
  if (index >= index_.load(std::memory_order_relaxed)) return;
  error_ = std::move(error);
  index_.store(index, std::memory_order_release);
}

std::optional<Error> FirstFailure::take() {
  std::lock_guard lock(mutex_);
  return std::move(error_);
}

}  // namespace nkupdate::archive
