#include <time.h>

#include "installer/uptime_clock.h"

namespace installer {

UptimeClock::time_point UptimeClock::now() noexcept {
  return time_point(duration(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)));
}

}  // namespace installer
