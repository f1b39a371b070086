#include "fs_fault_point.h"

// Alone in its object file: a binary that defines the seam never pulls this one in.
namespace nkbase::fs::fault_point {

int injected() noexcept { return 0; }

std::size_t room_for(std::size_t wanted) noexcept { return wanted; }

int thread_refused() noexcept { return 0; }

Inherited inherited() noexcept { return {}; }

void adopt(const Inherited&) noexcept {}

}  // namespace nkbase::fs::fault_point
