#pragma once

#include <chrono>
#include <string>

#include "nkupdate/progress.h"

namespace installer {

// The pace of the phase under way, as the progress line and the progress window both show it:
// measured from the phase's first report, and known once half a second of it has passed.
class PhaseRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes `report`, heard at `now`; true when it starts a phase (the first report does).
  bool note(const nkupdate::progress::Report& report, Clock::time_point now);

  // Units of `report` per second since its phase began; 0 while not yet known.
  double rate(const nkupdate::progress::Report& report, Clock::time_point now) const;

 private:
  bool started_ = false;
  nkupdate::progress::Phase phase_ = nkupdate::progress::Phase::download;
  Clock::time_point phase_start_;
  std::uint64_t phase_first_done_ = 0;
};

// One line on a terminal that follows the run: each report redraws it in place (at most a few
// times a second within a phase), and it is erased when this is dropped, so that whatever the
// run writes afterwards starts on a clean line.
class ProgressLine {
 public:
  explicit ProgressLine(int fd) : fd_(fd) {}
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void draw(const nkupdate::progress::Report& report);

 private:
  int fd_;
  bool drawn_ = false;
  PhaseRate rate_;
  std::chrono::steady_clock::time_point last_draw_;
};

// The line's text for `report`; `rate` in bytes per second, 0 when not yet known.
std::string progress_text(const nkupdate::progress::Report& report, double rate);

}  // namespace installer
