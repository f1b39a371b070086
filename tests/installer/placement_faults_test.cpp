// The bundle swap with its system calls failing, once or from some call on (a device that has
// gone away): whatever fails, the old installation or the new one is at the target, or the old
// one is still in the staging directory and that directory is kept.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "installer/placement.h"
#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace placement_faults_test {
namespace {

std::string label_of(const std::string& bundle) {
  return nktest::content_of(bundle + "/Contents/label").value_or("<none>");
}

void make_bundle(const std::string& path, const std::string& label) {
  ASSERT_TRUE(nkbase::fs::create_directories(path + "/Contents"));
  nktest::write_file(path + "/Contents/label", label);
}

class PlacementFaults : public ::testing::TestWithParam<bool> {};

TEST_P(PlacementFaults, TheOldInstallationIsNeverLost) {
  nktest::TempDir dir;
  const std::string apps = dir.join("Applications");
  const std::string staging = apps + "/.nkdesk-install-test01";
  installer::Settings settings;
  settings.target = apps + "/NorvakAI助手.app";
  settings.swap_deadline = std::chrono::milliseconds(0);
  bool kept = false;

  nktest::FaultSweep sweep;
  sweep.persistent = GetParam();
  sweep.prepare = [&] {
    ASSERT_TRUE(nkbase::fs::remove_tree(apps));
    make_bundle(settings.target, "old");
    make_bundle(staging + "/NkDeskLink.app", "new");
  };
  sweep.operation = [&]() -> nkupdate::Result<void> {
    auto placed = installer::place_bundle(settings, staging + "/NkDeskLink.app", staging);
    kept = !placed && installer::replaced_installation_stranded(settings, staging);
    return placed;
  };
  sweep.check = [&](const nktest::FaultRun& run) {
    // What the run's end does with the staging directory.
    if (!kept) {
      ASSERT_TRUE(nkbase::fs::remove_tree(staging));
    }
    const std::string at_target = label_of(settings.target);
    if (run.result) {
      EXPECT_EQ(at_target, "new");
    } else {
      // Kept when unsure too: then the staging directory merely stays.
      const bool old_kept = kept && label_of(staging + "/previous") == "old";
      EXPECT_TRUE(at_target == "old" || at_target == "new" || old_kept) << at_target;
    }
  };
  nktest::run_sweep(sweep);
}

INSTANTIATE_TEST_SUITE_P(Faults, PlacementFaults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "persistent" : "once"; });

}  // namespace
}  // namespace placement_faults_test
