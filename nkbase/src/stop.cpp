#include "nkbase/stop.h"

#include <atomic>
#include <cerrno>

namespace nkbase::stop {
namespace {

// Lock-free atomics are async-signal-safe; the signal is stored before the flag so that a reader
// that sees the flag also sees which signal set it.
std::atomic<int> first_signal{0};
std::atomic<bool> flag{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

void request(int signal) noexcept {
  if (flag.load(std::memory_order_acquire)) return;
  int expected = 0;
  first_signal.compare_exchange_strong(expected, signal, std::memory_order_acq_rel);
  flag.store(true, std::memory_order_release);
}

bool requested() noexcept { return flag.load(std::memory_order_acquire); }

int signal() noexcept { return first_signal.load(std::memory_order_acquire); }

Error stopped() { return Error::from_errno(ECANCELED); }

void reset() noexcept {
  flag.store(false, std::memory_order_release);
  first_signal.store(0, std::memory_order_release);
}

}  // namespace nkbase::stop
