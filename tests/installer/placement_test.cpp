#include "installer/placement.h"
#include "installer/path_exists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/immutable.h"
#include "kit/matchers.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace placement_test {
namespace {

using nktest::content_of;
using nktest::exists;
using nktest::FailsWith;
using nktest::names_in;
using nktest::Succeeds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kCannotReplace = "无法替换旧版本，请退出NorvakAI助手后重试";

// A bundle-shaped directory whose "Contents/label" tells which one it is.
void make_bundle(const std::string& path, const std::string& label) {
  ASSERT_TRUE(nkbase::fs::create_directories(path + "/Contents"));
  nktest::write_file(path + "/Contents/label", label);
}

std::string label_of(const std::string& bundle) {
  return content_of(bundle + "/Contents/label").value_or("<none>");
}

class PlacementTest : public ::testing::Test {
 protected:
  PlacementTest() {
    EXPECT_TRUE(nkbase::fs::create_directories(staging_));
    make_bundle(staged_, "new");
    settings_.target = target_;
    settings_.swap_deadline = std::chrono::milliseconds(300);
    settings_.retry_pause = std::chrono::milliseconds(20);
  }

  nkupdate::Result<void> place() { return installer::place_bundle(settings_, staged_, staging_); }

  nktest::TempDir dir_;
  std::string apps_ = dir_.join("Applications");
  std::string target_ = apps_ + "/NorvakAI助手.app";
  std::string staging_ = apps_ + "/.nkdesk-install-test01";
  std::string staged_ = staging_ + "/NkDeskLink.app";
  std::string previous_ = staging_ + "/previous";
  installer::Settings settings_;
};

TEST(PathExists, ReadsThePathItselfWithoutFollowingALink) {
  nktest::TempDir dir;
  nktest::write_file(dir.join("file"), "x");
  ASSERT_EQ(::symlink("nowhere", dir.join("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(".", dir.join("loop").c_str()), 0);
  struct {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.path(), true},
      {dir.join("file"), true},
      {dir.join("dangling"), true},
      {dir.join("loop"), true},
      {dir.join("missing"), false},
      {dir.join("file/below"), false},
      {"", false},
      {dir.join("file") + std::string(1, '\0') + "tail", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(installer::path_exists(c.path), c.exists);
  }
}

TEST_F(PlacementTest, NothingInstalledTakesOneRename) {
  ASSERT_THAT(place(), Succeeds());
  EXPECT_EQ(label_of(target_), "new");
  EXPECT_THAT(names_in(staging_), IsEmpty());
  EXPECT_THAT(names_in(apps_), ElementsAre(".nkdesk-install-test01", "NorvakAI助手.app"));
}

TEST_F(PlacementTest, WhateverIsAtTheTargetIsSwappedIntoTheStagingDirectory) {
  struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> is_old;
  } cases[] = {
      {"an installed bundle", [](const std::string& p) { make_bundle(p, "old"); },
       [](const std::string& p) { return label_of(p) == "old"; }},
      {"a regular file", [](const std::string& p) { nktest::write_file(p, "file"); },
       [](const std::string& p) { return content_of(p) == "file"; }},
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/app", p.c_str()), 0); },
       [](const std::string& p) {
         char buffer[64] = {};
         return ::readlink(p.c_str(), buffer, sizeof buffer - 1) > 0 &&
                std::string(buffer) == "/nonexistent/app";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(nkbase::fs::remove_tree(target_));
    ASSERT_TRUE(nkbase::fs::remove_tree(previous_));
    make_bundle(staged_, "new");
    c.make(target_);
    ASSERT_THAT(place(), Succeeds());
    EXPECT_EQ(label_of(target_), "new");
    EXPECT_TRUE(c.is_old(previous_));
    EXPECT_FALSE(exists(staged_));
  }
}

TEST_F(PlacementTest, TargetThatNeverMovesIsLeftAsItWas) {
  make_bundle(target_, "old");
  nktest::ImmutableFlag stuck(target_);
  if (!stuck.held()) GTEST_SKIP() << "this file system cannot make a directory immutable";
  auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(place(), FailsWith(std::string(kCannotReplace) + ": Operation not permitted"));
  // The attempts went on until the deadline, not once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, settings_.swap_deadline);
  stuck.clear();
  EXPECT_EQ(label_of(target_), "old");
  EXPECT_EQ(label_of(staged_), "new");
  EXPECT_FALSE(exists(previous_));
}

TEST_F(PlacementTest, TargetThatBecomesMovableBeforeTheDeadlineIsReplaced) {
  settings_.swap_deadline = std::chrono::seconds(20);
  make_bundle(target_, "old");
  nktest::ImmutableFlag stuck(target_);
  if (!stuck.held()) GTEST_SKIP() << "this file system cannot make a directory immutable";
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stuck.clear();
  });
  auto placed = place();
  release.join();
  ASSERT_THAT(placed, Succeeds());
  EXPECT_EQ(label_of(target_), "new");
  EXPECT_EQ(label_of(previous_), "old");
}

TEST_F(PlacementTest, NewBundleThatCannotFollowPutsTheOldOneBack) {
  make_bundle(target_, "old");
  ASSERT_TRUE(nkbase::fs::remove_tree(staged_));
  EXPECT_THAT(place(), FailsWith("No such file or directory"));
  EXPECT_EQ(label_of(target_), "old");
  EXPECT_THAT(names_in(staging_), IsEmpty());
}

TEST_F(PlacementTest, LegacyBundlesGoAsTheyAreWithoutFollowingLinks) {
  const std::string elsewhere = dir_.join("elsewhere.app");
  make_bundle(elsewhere, "elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (apps_ + "/ZereduZeri.app").c_str()), 0);
  make_bundle(apps_ + "/NkDeskLink.app", "legacy");
  ASSERT_THAT(place(), Succeeds());
  EXPECT_THAT(names_in(apps_), ElementsAre(".nkdesk-install-test01", "NorvakAI助手.app"));
  EXPECT_EQ(label_of(elsewhere), "elsewhere");
}

TEST_F(PlacementTest, LegacyBundleThatCannotGoIsKept) {
  make_bundle(apps_ + "/ZereduZeri.app", "kept");
  make_bundle(apps_ + "/NkDeskLink.app", "legacy");
  // A file that cannot be removed keeps every directory above it.
  nktest::ImmutableFlag stuck(apps_ + "/ZereduZeri.app/Contents/label");
  if (!stuck.held()) GTEST_SKIP() << "this file system cannot make a file immutable";
  ASSERT_THAT(place(), Succeeds());
  stuck.clear();
  EXPECT_EQ(label_of(apps_ + "/ZereduZeri.app"), "kept");
  EXPECT_FALSE(exists(apps_ + "/NkDeskLink.app"));
  EXPECT_EQ(label_of(target_), "new");
}

TEST_F(PlacementTest, FailedFirstRenameChangesNothing) {
  // The target's directory is gone, so the bundle has nowhere to go.
  settings_.target = dir_.join("missing/NorvakAI助手.app");
  EXPECT_THAT(place(), FailsWith("No such file or directory"));
  EXPECT_EQ(label_of(staged_), "new");
}

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() { settings_.target = dir_.join("NorvakAI助手.app"); }
  nktest::TempDir dir_;
  installer::Settings settings_;
};

TEST_F(LaunchTest, OpensTheTargetAndReadsOnlyTheStatus) {
  struct {
    const char* body;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {"exit 0\n", nullptr},
      {"exit 1\n", "应用已安装，请从「应用程序」打开NorvakAI助手"},
      {"kill -KILL $$\n", "应用已安装，请从「应用程序」打开NorvakAI助手"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    nktest::RecordingTool open(dir_.join("open"), c.body);
    settings_.tools.open = open.path();
    auto launched = installer::launch_application(settings_);
    if (c.error == nullptr)
      EXPECT_THAT(launched, Succeeds());
    else
      EXPECT_THAT(launched, FailsWith(c.error));
    EXPECT_THAT(open.calls(), ElementsAre(ElementsAre(settings_.target)));
  }
}

TEST_F(LaunchTest, MissingOpenToolIsTheSystemError) {
  settings_.tools.open = dir_.join("no-open");
  EXPECT_THAT(installer::launch_application(settings_), FailsWith("No such file or directory"));
}

TEST_F(LaunchTest, StandInStartsTheApplicationsExecutable) {
  settings_.tools = nktest::standin_tools();
  EXPECT_THAT(installer::launch_application(settings_),
              FailsWith("应用已安装，请从「应用程序」打开NorvakAI助手"));

  const std::string started = dir_.join("started");
  ASSERT_TRUE(nkbase::fs::create_directories(settings_.target + "/Contents/MacOS"));
  nktest::write_script(
      settings_.target + "/Contents/MacOS/norvak-desk",
      "echo \"$0\" > '" + started + ".tmp' && mv '" + started + ".tmp' '" + started + "'\n");
  ASSERT_THAT(installer::launch_application(settings_), Succeeds());
  // The tool does not wait for the application, so its mark comes when it comes.
  for (int i = 0; i < 500 && !exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(content_of(started), settings_.target + "/Contents/MacOS/norvak-desk\n");
}

}  // namespace
}  // namespace placement_test
