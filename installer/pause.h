#pragma once

// The pause between attempts.

#include <chrono>

namespace installer {

// Sleeps for `length`; a sleep interrupted by a signal resumes for the time that remains. Returns
// early, within a few milliseconds, once a stop is asked for (nkbase/stop.h).
void pause_for(std::chrono::nanoseconds length);

}  // namespace installer
