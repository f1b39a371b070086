#include <time.h>

#include "installer/uptime_clock.h"

namespace installer {

// CLOCK_MONOTONIC, unlike CLOCK_BOOTTIME, does not advance during suspend.
UptimeClock::time_point UptimeClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace installer
