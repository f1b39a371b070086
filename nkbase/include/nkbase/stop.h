#pragma once

#include "nkbase/error.h"

// One request to stop, for the whole process: made by a signal handler or by the user's cancel,
// read by long work between buffers (transfer, digest, unpack workers, waits), which then ends
// with `stopped()` and lets its callers clean up as on any failure.
namespace nkbase::stop {

// Records the request; `signal` says which signal asked (0 for a cancel that is not a signal).
// Async-signal-safe; the first request's signal is kept.
void request(int signal) noexcept;

bool requested() noexcept;

// The signal of the first request; 0 when none was made or the request was not a signal.
int signal() noexcept;

// The error long work returns when it stops on a request (code ECANCELED).
Error stopped();

// Forgets any request; for tests that run several plans in one process.
void reset() noexcept;

}  // namespace nkbase::stop
