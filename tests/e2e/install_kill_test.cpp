// The installer killed at random points between the start of the download and its end, over an
// older installation, then run again: whatever the moment, the old installation is never lost
// before the new one is in place, a killed run leaves nothing but its own staging directory,
// and the next run installs the release.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "kit/bundle_builder.h"
#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/releases.h"
#include "kit/served_release.h"
#include "kit/test_seed.h"
#include "nkbase/fs.h"

namespace install_kill_test {
namespace {

using Clock = std::chrono::steady_clock;
using nktest::is_sealed_bundle;

constexpr int kRounds = 12;
constexpr const char* kTargetName = "NorvakAI助手.app";

class InstallKill : public nktest::ServedRelease {
 protected:
  InstallKill() {
    nktest::build_bundle(dir_.join("old.app"), "1.3.0");
    serve(nktest::manifest_of({release_}), keys_);
  }

  // The older installation at the target, nothing else in the installation directory.
  void install_old() {
    ASSERT_TRUE(nkbase::fs::remove_tree(apps()));
    ASSERT_TRUE(nkbase::fs::create_directories(apps()));
    std::filesystem::copy(dir_.join("old.app"), target(), std::filesystem::copy_options::recursive);
  }

  std::unique_ptr<nktest::SpawnedProcess> start() {
    return std::make_unique<nktest::SpawnedProcess>(
        NK_INSTALL_CHILD_PATH,
        std::vector<std::string>{target(), server_.origin(), settings_.public_key,
                                 server_.ca_file()},
        std::vector<std::string>{"NKDESK_STANDIN_CONSENT=install",
                                 "NKDESK_DATA_DIR=" + dir_.join("data/voz.ovizizoved.are")},
        dir_.join("child.log"));
  }

  std::string log() const { return nktest::content_of(dir_.join("child.log")).value_or(""); }

  // Waits until a run asks for the package; false when none does.
  bool wait_for_download(int hits_before) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (server_.hits(nktest::kPackagePath) == hits_before) {
      if (Clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

TEST_F(InstallKill, KilledAnywhereFromTheDownloadOnThenRunAgainEndsInstalled) {
  // One whole run measures the stretch that the kills are spread over.
  install_old();
  int hits = server_.hits(nktest::kPackagePath);
  auto whole = start();
  ASSERT_TRUE(wait_for_download(hits));
  const auto download_started = Clock::now();
  ASSERT_EQ(whole->wait(), 0) << log();
  const auto stretch = Clock::now() - download_started;
  ASSERT_TRUE(is_sealed_bundle(target(), "1.4.0"));

  const unsigned seed = nktest::test_seed();
  SCOPED_TRACE(nktest::seed_trace(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(stretch).count() * 5 / 4);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    install_old();
    hits = server_.hits(nktest::kPackagePath);
    auto killed = start();
    ASSERT_TRUE(wait_for_download(hits)) << log();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    killed->kill();
    const int status = killed->wait();
    SCOPED_TRACE("killed run's status " + std::to_string(status));

    // The target whole (old or new) and at most the killed run's staging directory; with no
    // target, the old installation waits whole in that staging directory.
    std::string staging;
    for (const auto& name : nktest::names_in(apps())) {
      if (name.starts_with(".nkdesk-install-") && staging.empty())
        staging = name;
      else if (name != kTargetName)
        ADD_FAILURE() << "left behind: " << name;
    }
    if (nktest::exists(target())) {
      EXPECT_TRUE(is_sealed_bundle(target(), "1.3.0") || is_sealed_bundle(target(), "1.4.0"));
    } else {
      ASSERT_FALSE(staging.empty()) << "the old installation is gone";
      EXPECT_TRUE(is_sealed_bundle(apps() + "/" + staging + "/previous", "1.3.0"));
    }

    auto again = start();
    ASSERT_EQ(again->wait(), 0) << log();
    EXPECT_TRUE(is_sealed_bundle(target(), "1.4.0"));
    // The killed run's staging directory went with the successful one.
    EXPECT_EQ(nktest::names_in(apps()), std::vector<std::string>{kTargetName});
  }
}

}  // namespace
}  // namespace install_kill_test
