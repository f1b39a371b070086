#include "kit/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool chosen_thread = false;
std::atomic<bool> every_thread{false};
// Allocations left until the failing one; 0 or less when none is armed.
std::atomic<long> countdown{0};
std::atomic<bool> failed{false};

void* allocate(std::size_t size) {
  if ((chosen_thread || every_thread.load(std::memory_order_relaxed)) &&
      countdown.load(std::memory_order_relaxed) > 0 && countdown.fetch_sub(1) == 1) {
    failed = true;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Every unaligned form, so that allocation and release always pair malloc with free (also
// under the sanitizers, whose own forms would otherwise meet these).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace nktest {

AllocationFailure::AllocationFailure(bool all) {
  failed = false;
  chosen_thread = true;
  every_thread = all;
}

AllocationFailure::~AllocationFailure() {
  chosen_thread = false;
  every_thread = false;
  countdown = 0;
}

void AllocationFailure::arm(long nth) { countdown = nth; }

bool AllocationFailure::fired() const { return failed; }

}  // namespace nktest
