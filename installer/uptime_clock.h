#pragma once

// The clock that lock deadlines are measured on.

#include <chrono>

namespace installer {

// A steady clock that stops while the machine sleeps, so a deadline is not used up by a closed
// lid: the raw uptime clock on macOS, the monotonic clock elsewhere.
struct UptimeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<UptimeClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace installer
