#include "nkbase/clock.h"

#include <chrono>

namespace nkbase::clock {

std::int64_t seconds_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace nkbase::clock
