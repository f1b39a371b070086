#include "kit/fault_sweep.h"

#include <gtest/gtest.h>
#include <cerrno>

#include "fs_faults.h"

namespace nktest {
namespace {

// Far beyond any operation swept here: a run count that keeps growing is a test fault.
constexpr long kMaxRuns = 5000;

}  // namespace

std::string describe(const FaultRun& run) {
  std::string name = run.err == EIO      ? "EIO"
                     : run.err == ENOSPC ? "ENOSPC"
                     : run.err == EACCES ? "EACCES"
                                         : "errno " + std::to_string(run.err);
  return "call " + std::to_string(run.nth) + " (and later ones when persistent) fails with " +
         name + (run.fired ? "" : " (not reached)");
}

long run_sweep(const FaultSweep& sweep) {
  long untouched = -1;
  for (int err : sweep.errors) {
    for (long nth = 1;; ++nth) {
      if (nth > kMaxRuns) {
        ADD_FAILURE() << "still failing calls after " << kMaxRuns << " runs";
        return untouched;
      }
      sweep.prepare();
      FaultRun run;
      run.nth = nth;
      run.err = err;
      long calls = 0;
      {
        nkbase::fs::seam::InjectedFault fault(nth, err, sweep.persistent);
        run.result = sweep.operation();
        run.fired = fault.fired();
        calls = fault.calls();
      }
      SCOPED_TRACE(describe(run));
      if (!run.fired) {
        if (sweep.untouched_succeeds) {
          EXPECT_TRUE(run.result.has_value()) << run.result.error().full_text();
        }
        untouched = calls;
      }
      sweep.check(run);
      if (::testing::Test::HasFailure() || !run.fired) break;
    }
  }
  return untouched;
}

}  // namespace nktest
