// The whole plan over something already installed: the running application closed, its locks
// taken and released, an interrupted in-app update rolled back, and the old bundle swapped out;
// and what the installation directory holds when any of that cannot be done.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "kit/bundle_builder.h"
#include "kit/file_facts.h"
#include "kit/immutable.h"
#include "kit/lock_holder.h"
#include "kit/scoped_env.h"
#include "kit/served_release.h"
#include "kit/sleeper.h"
#include "kit/sqlite_files.h"
#include "kit/transactions.h"
#include "nkbase/fs.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace reinstall_test {
namespace {

using namespace std::chrono_literals;
using installer::InstallOutcome;
using nktest::content_of;
using nktest::exists;
using nktest::is_sealed_bundle;
using nkupdate::transaction::Phase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kReason = "重新安装前已恢复上次中断的更新";

class Reinstall : public nktest::ServedRelease {
 protected:
  Reinstall() {
    settings_.lock_deadline = 5s;
    settings_.retry_pause = 20ms;
    settings_.swap_deadline = 5s;
    EXPECT_TRUE(nkbase::fs::create_directories(apps()));
  }

  // Whether another process could take the lock file `name` of the updates directory now.
  bool lock_free(const char* name) const {
    nktest::LockHolder other(layout_.updates + "/" + name);
    return other.locked();
  }

  // The run failed with `message` and left the installation directory exactly as `before`.
  void expect_failed_untouched(const InstallOutcome& outcome, const std::string& message,
                               const std::vector<std::string>& before) {
    ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
    EXPECT_EQ(outcome.error().full_text(), message);
    EXPECT_EQ(installed(), before);
    EXPECT_TRUE(is_sealed_bundle(target(), "1.3.0"));
    EXPECT_TRUE(lock_free("install.lock"));
    EXPECT_TRUE(lock_free("runtime.lock"));
  }

  std::string data_ = dir_.join("home/Library/Application Support/voz.ovizizoved.are");
  nktest::ScopedEnv home_{"HOME", dir_.join("home")};
  nktest::ScopedEnv data_dir_{"NKDESK_DATA_DIR", data_};
  nkupdate::store::Layout layout_ = nkupdate::store::Layout::create(data_).value();
};

TEST_F(Reinstall, InterruptedInAppUpdateIsRolledBackThenReplaced) {
  // The in-app updater was applying 2.1.0 over 1.3.0, kept at `previous`, when it stopped; the
  // application still runs from the half-updated bundle and holds its runtime lock.
  auto record = nktest::valid_transaction(layout_, target());
  nktest::build_bundle(record.install, "2.1.0");
  nktest::build_bundle(record.previous, "1.3.0");
  ASSERT_TRUE(nkbase::fs::create_directories(record.snapshot));
  ASSERT_TRUE(nkbase::fs::create_directories(layout_.data));
  nktest::write_sqlite_database(record.snapshot + "/nkdesk.db", 300);
  nktest::write_file(record.snapshot + "/config.json", R"({"theme":"before the update"})");
  nktest::write_file(record.snapshot + "/complete.json", R"({"db":true,"config":true})");
  nktest::write_sqlite_database(layout_.data + "/nkdesk.db", 20);
  nktest::write_file(layout_.data + "/nkdesk.db-wal", "frames written by 2.1.0");
  nktest::write_file(layout_.data + "/config.json", R"({"theme":"written by 2.1.0"})");
  ASSERT_TRUE(record.save(layout_));
  auto app = nktest::start_sleeper_holding(record.install + "/Contents/MacOS/norvak-desk-helper",
                                           layout_.updates + "/runtime.lock");

  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::installed) << outcome.error().full_text();
  EXPECT_EQ(app->stop(), SIGKILL);

  // The update was undone: data from the snapshot, the record rolled back with the reason, the
  // build marked failed, the rolled-back bundle kept under its candidate name.
  auto loaded = nkupdate::transaction::load(layout_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->phase, Phase::rolled_back);
  EXPECT_EQ((*loaded)->error, kReason);
  EXPECT_EQ(content_of(layout_.data + "/nkdesk.db"), content_of(record.snapshot + "/nkdesk.db"));
  EXPECT_EQ(content_of(layout_.data + "/config.json"), R"({"theme":"before the update"})");
  EXPECT_FALSE(exists(layout_.data + "/nkdesk.db-wal"));
  auto preferences = layout_.preferences();
  ASSERT_TRUE(preferences);
  EXPECT_THAT(preferences->failedBuilds, ElementsAre(record.release.id));
  EXPECT_THAT(content_of(record.candidate + "/Contents/Info.plist").value_or(""),
              HasSubstr("<string>2.1.0</string>"));

  // Then the release replaced the restored 1.3.0, which went with the staging directory.
  EXPECT_TRUE(is_sealed_bundle(target(), "1.4.0"));
  const std::string candidate = record.candidate.substr(apps().size() + 1);
  EXPECT_THAT(installed(), ElementsAre(candidate, "NorvakAI助手.app"));
  EXPECT_TRUE(lock_free("install.lock"));
  EXPECT_TRUE(lock_free("runtime.lock"));
}

TEST_F(Reinstall, OnlyALegacyBundleIsClosedAndRemoved) {
  const std::string legacy = apps() + "/NkDeskLink.app";
  nktest::build_bundle(legacy, "1.0.0");
  auto app = nktest::start_sleeper(legacy + "/Contents/MacOS/norvak-desk-helper");

  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::installed) << outcome.error().full_text();
  EXPECT_EQ(app->stop(), SIGKILL);
  EXPECT_TRUE(is_sealed_bundle(target(), "1.4.0"));
  EXPECT_THAT(installed(), ElementsAre("NorvakAI助手.app"));
  // Recovery ran for it: the locks were taken, and let go again.
  EXPECT_TRUE(exists(layout_.updates + "/install.lock"));
  EXPECT_TRUE(lock_free("install.lock"));
  EXPECT_TRUE(lock_free("runtime.lock"));
}

TEST_F(Reinstall, WhateverStandsInTheWayMakesRoomForTheRelease) {
  const std::string elsewhere = dir_.join("elsewhere.app");
  nktest::build_bundle(elsewhere, "0.9.0");
  struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a dangling link at the target",
       [&] { ASSERT_EQ(::symlink(dir_.join("gone.app").c_str(), target().c_str()), 0); }},
      {"a file at the target", [&] { nktest::write_file(target(), "not a bundle"); }},
      {"a legacy bundle that is a link to a bundle elsewhere",
       [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), (apps() + "/ZereduZeri.app").c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(nkbase::fs::remove_tree(apps()));
    ASSERT_TRUE(nkbase::fs::create_directories(apps()));
    c.make();
    auto outcome = run();
    ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::installed) << outcome.error().full_text();
    EXPECT_TRUE(is_sealed_bundle(target(), "1.4.0"));
    EXPECT_THAT(installed(), ElementsAre("NorvakAI助手.app"));
    EXPECT_TRUE(is_sealed_bundle(elsewhere, "0.9.0"));
  }
}

TEST_F(Reinstall, TargetThatCannotBeMovedKeepsTheOldInstallation) {
  nktest::build_bundle(target(), "1.3.0");
  nktest::ImmutableFlag stuck(target());
  if (!stuck.held()) GTEST_SKIP() << "this file system cannot make a directory immutable";
  settings_.swap_deadline = 300ms;
  auto outcome = run();
  stuck.clear();
  expect_failed_untouched(
      outcome, "无法替换旧版本，请退出NorvakAI助手后重试: " + std::string(std::strerror(EPERM)),
      {"NorvakAI助手.app"});
}

TEST_F(Reinstall, RecoveryFailingMovesNothing) {
  nktest::build_bundle(target(), "1.3.0");
  nktest::build_bundle(apps() + "/ZereduZeri.app", "1.0.0");
  settings_.lock_deadline = 300ms;
  {
    SCOPED_TRACE("a lock kept busy by a process that is not the application");
    nktest::LockHolder other(layout_.updates + "/runtime.lock");
    ASSERT_TRUE(other.locked());
    auto outcome = run();
    other.let_go();
    expect_failed_untouched(outcome,
                            "无法关闭正在运行的NorvakAI助手: 另一个实例正在运行或处理更新: " +
                                std::string(std::strerror(EWOULDBLOCK)),
                            {"NorvakAI助手.app", "ZereduZeri.app"});
  }
  {
    SCOPED_TRACE("a damaged record without a journal");
    nktest::write_file(layout_.updates + "/transaction.json", "{\"format\": 1,");
    expect_failed_untouched(run(), "更新事务与恢复日志都损坏，请使用官方安装包修复",
                            {"NorvakAI助手.app", "ZereduZeri.app"});
  }
}

}  // namespace
}  // namespace reinstall_test
