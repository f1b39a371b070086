#include "installer/pause.h"

#include <time.h>

#include <algorithm>

#include "nkbase/fs.h"
#include "nkbase/stop.h"

namespace installer {
namespace {

// A stop asked for on another thread interrupts no sleep, so the pause looks at it this often.
constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(10);

void sleep_for(std::chrono::nanoseconds length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  timespec remaining{.tv_sec = static_cast<time_t>(seconds.count()),
                     .tv_nsec = static_cast<long>((length - seconds).count())};
  // nanosleep writes what is left into its second argument, so each retry sleeps only the rest.
  (void)nkbase::fs::retry_eintr([&] { return ::nanosleep(&remaining, &remaining); });
}

}  // namespace

void pause_for(std::chrono::nanoseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  for (;;) {
    if (nkbase::stop::requested()) return;
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    sleep_for(std::min<std::chrono::nanoseconds>(left, kSlice));
  }
}

}  // namespace installer
