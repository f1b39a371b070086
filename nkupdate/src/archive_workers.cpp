#include "archive_workers.h"

#include <exception>

namespace nkupdate::archive {

void Failures::lower_to(std::size_t index) noexcept {
  std::size_t seen = lowest_.load(std::memory_order_relaxed);
  while (index < seen && !lowest_.compare_exchange_weak(seen, index, std::memory_order_acq_rel)) {
  }
}

void Failures::record(std::size_t slot, std::size_t index, Error error) noexcept {
  Slot& mine = slots_[slot];
  if (index >= mine.index) return;
  // Error's move is noexcept: nothing here allocates.
  mine.error.emplace(std::move(error));
  mine.thrown = nullptr;
  mine.index = index;
  lower_to(index);
}

void Failures::record_thrown(std::size_t slot, std::size_t index) noexcept {
  Slot& mine = slots_[slot];
  if (index >= mine.index) return;
  mine.thrown = std::current_exception();
  mine.error.reset();
  mine.index = index;
  lower_to(index);
}

std::optional<Error> Failures::take() {
  Slot* first = nullptr;
  for (Slot& slot : slots_)
    if (slot.index != kNone && (first == nullptr || slot.index < first->index)) first = &slot;
  if (first == nullptr) return std::nullopt;
  if (!first->thrown) return std::move(first->error);
  try {
    std::rethrow_exception(first->thrown);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unexpected exception");
  }
}

}  // namespace nkupdate::archive
