#include "installer/pause.h"

#include <time.h>

#include "nkbase/fs.h"

namespace installer {

void pause_for(std::chrono::nanoseconds length) {
  if (length <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  timespec remaining{.tv_sec = static_cast<time_t>(seconds.count()),
                     .tv_nsec = static_cast<long>((length - seconds).count())};
  // nanosleep writes what is left into its second argument, so each retry sleeps only the rest.
  (void)nkbase::fs::retry_eintr([&] { return ::nanosleep(&remaining, &remaining); });
}

}  // namespace installer
