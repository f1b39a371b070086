// Rollback with each of its system calls failing in turn: once the first save is done every
// failure ends in "recovery_required" on disk, no bundle is lost, no live file is torn, the
// runtime lock is released, and running it again finishes the job.

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fault_sweep.h"
#include "kit/rollback_world.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace transaction_rollback_faults_test {
namespace {

using nktest::Data;
using nkupdate::transaction::Phase;
using nkupdate::transaction::Transaction;

constexpr const char* kReason = "重新安装前已恢复上次中断的更新";
const std::vector<std::string> kRestored = {"old", "new", nktest::kAbsent};
const std::vector<std::string> kUntouched = {"new", nktest::kAbsent, "old"};

TEST(RollbackFaults, EveryFailureAfterTheFirstSaveIsRecordedAndARerunFinishes) {
  std::optional<nktest::World> world;
  std::map<std::string, std::string> live_before;
  std::map<std::string, std::string> live_after;
  nktest::FaultSweep sweep;
  // Each run builds a whole world; a full disk fails the same calls a failing device does.
  sweep.errors = {EIO};
  sweep.prepare = [&] {
    world.reset();
    world.emplace();
    world->prepare();
    live_before = world->live_files();
    live_after = world->expected_live(Data::db_and_config, live_before);
  };
  sweep.operation = [&] {
    return nkupdate::transaction::rollback(world->layout(), world->record(), kReason);
  };
  sweep.check = [&](const nktest::FaultRun& run) {
    Transaction loaded = world->loaded();
    // Each bundle somewhere, exactly once; each live file whole, as before or as after.
    auto bundles = world->bundles();
    std::ranges::sort(bundles);
    EXPECT_EQ(bundles, (std::vector<std::string>{nktest::kAbsent, "new", "old"}));
    for (const auto& [name, content] : world->live_files())
      EXPECT_TRUE(content == live_before.at(name) || content == live_after.at(name)) << name;
    if (run.result) {
      // A failed existence test counts as absence, so a fault there may skip a restore.
      EXPECT_EQ(loaded.phase, Phase::rolled_back);
      if (!run.fired) {
        EXPECT_EQ(world->bundles(), kRestored);
        EXPECT_EQ(world->live_files(), live_after);
      }
      return;
    }
    if (world->record().phase == Phase::recovery_required) {
      EXPECT_EQ(loaded.phase, Phase::recovery_required);
    } else {
      // The first save failed: nothing else was done.
      EXPECT_EQ(world->record().phase, Phase::rolling_back);
      EXPECT_TRUE(loaded.phase == Phase::applying || loaded.phase == Phase::rolling_back);
      EXPECT_EQ(world->bundles(), kUntouched);
      EXPECT_EQ(world->live_files(), live_before);
    }
    EXPECT_TRUE(nkupdate::store::lock(world->layout().updates + "/runtime.lock"))
        << "the runtime lock was not released";
    auto again = nkupdate::transaction::rollback(world->layout(), loaded, kReason);
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(world->loaded().phase, Phase::rolled_back);
    EXPECT_EQ(world->bundles(), kRestored);
    EXPECT_EQ(world->live_files(), live_after);
    EXPECT_EQ(world->failed_builds(), nktest::kBuildsAfter);
  };
  EXPECT_GT(nktest::run_sweep(sweep), 30);
}

}  // namespace
}  // namespace transaction_rollback_faults_test
