#pragma once

#include <cstdint>
#include <functional>

namespace nkupdate::progress {

// The stages of an installation, in the order a run goes through them. The library reports
// download, flush, verify and unpack; the installer adds its own checks and the placement.
enum class Phase { download, flush, verify, unpack, check, install };

struct Report {
  Phase phase = Phase::download;
  // Bytes of the package (download, verify), of unpacked content (unpack); 0 or 1 for the
  // stages that only start and end (flush, check); the installer's steps (install).
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Files written so far; unpack only.
  std::uint64_t files = 0;
};

// Called on the working thread; it must be quick and must not throw.
using Callback = std::function<void(const Report&)>;

// Reports the start of a phase that has no measure of its own (0 of 1).
inline void mark(const Callback& callback, Phase phase) {
  if (callback) callback(Report{phase, 0, 1, 0});
}

// Reports one phase through `callback` (which may be empty): once when made, then whenever
// `done` has moved on by a 256th of the total since the last report, and once at the total, so
// a phase costs a few hundred calls at most whatever its size.
class Meter {
 public:
  Meter(const Callback& callback, Phase phase, std::uint64_t total, std::uint64_t done = 0)
      : callback_(callback), report_{phase, done, total, 0}, step_(total / 256 + 1) {
    emit();
  }

  void advance(std::uint64_t done, std::uint64_t files = 0) {
    const bool due =
        done >= report_.done + step_ || (done == report_.total && done != report_.done);
    if (!due) return;
    report_.done = done;
    report_.files = files;
    emit();
  }

  // The phase's last report, unless the one before said the same.
  void finish(std::uint64_t done, std::uint64_t files = 0) {
    if (done == report_.done && files == report_.files) return;
    report_.done = done;
    report_.files = files;
    emit();
  }

 private:
  void emit() {
    if (callback_) callback_(report_);
  }
  const Callback& callback_;
  Report report_;
  std::uint64_t step_;
};

}  // namespace nkupdate::progress
