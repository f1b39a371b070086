#pragma once

#include <cstdint>

namespace nkbase::clock {

// Whole seconds since the epoch by the system clock; 0 for a clock set before it.
std::int64_t seconds_now();

}  // namespace nkbase::clock
