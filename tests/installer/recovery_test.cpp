#include "installer/recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs_faults.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/lock_holder.h"
#include "kit/matchers.h"
#include "kit/param_names.h"
#include "kit/scoped_env.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "kit/transactions.h"

namespace recovery_test {
namespace {

using namespace std::chrono_literals;
using nktest::FailsWith;
using nktest::Sleeper;
using nktest::Succeeds;
using nkupdate::transaction::Phase;
using nkupdate::transaction::Transaction;

constexpr const char* kReason = "重新安装前已恢复上次中断的更新";
const std::string kCannotClose =
    std::string("无法关闭正在运行的NorvakAI助手: 另一个实例正在运行或处理更新: ") +
    std::strerror(EWOULDBLOCK);

// An installed bundle with the application's data and updates directories, named to the
// installer through the environment, and the record of an update of that bundle.
class World {
 public:
  World() {
    settings.tools = nktest::standin_tools();
    settings.lock_deadline = 10s;
    settings.retry_pause = 20ms;
    record = nktest::valid_transaction(layout, bundle);
  }

  // The updated bundle at `install` marked "new", the kept one at `previous` marked "old", and
  // the record saved in `phase`.
  void save_update(Phase phase) {
    make_bundle(record.install, "new");
    make_bundle(record.previous, "old");
    record.phase = phase;
    if (!record.save(layout)) throw std::runtime_error("cannot save the record");
  }

  // The mark of the bundle now at `install`.
  std::string installed_mark() const {
    return nktest::content_of(record.install + "/Contents/MacOS/norvak-desk-runtime")
        .value_or("(none)");
  }

  std::optional<Transaction> loaded() const {
    auto result = nkupdate::transaction::load(layout);
    return result ? *result : std::nullopt;
  }

  // Whether another process could take the lock file `name` of the updates directory now.
  bool lock_free(const char* name) const {
    nktest::LockHolder other(layout.updates + "/" + name);
    return other.locked();
  }

  nkupdate::Result<installer::RecoveryGuard> recover(const std::vector<std::string>& bundles) {
    return installer::recover_before_reinstall(bundles, settings);
  }

  nktest::TempDir dir;
  std::string data = dir.join("home/Library/Application Support/voz.ovizizoved.are");
  nktest::ScopedEnv home{"HOME", dir.join("home")};
  nktest::ScopedEnv data_dir{"NKDESK_DATA_DIR", data};
  nkupdate::store::Layout layout = nkupdate::store::Layout::create(data).value();
  std::string bundle = dir.join("Applications/NorvakAI助手.app");
  std::string helper = layout.updates + "/helper";
  Transaction record;
  installer::Settings settings;

 private:
  static void make_bundle(const std::string& path, const std::string& mark) {
    std::filesystem::create_directories(path + "/Contents/MacOS");
    nktest::write_file(path + "/Contents/MacOS/norvak-desk-runtime", mark, 0755);
  }
};

TEST(RecoverBeforeReinstall, WithoutARecordBothLocksAreTakenAndHeldByTheGuard) {
  World world;
  {
    auto guard = world.recover({world.bundle});
    ASSERT_THAT(guard, Succeeds());
    EXPECT_EQ(guard->data, world.data);
    EXPECT_EQ(guard->updates, world.data + ".updates");
    EXPECT_FALSE(world.lock_free("install.lock"));
    EXPECT_FALSE(world.lock_free("runtime.lock"));
  }
  EXPECT_TRUE(world.lock_free("install.lock"));
  EXPECT_TRUE(world.lock_free("runtime.lock"));
  EXPECT_FALSE(nktest::exists(world.layout.updates + "/transaction.json"));
}

struct PhaseRow {
  const char* what;
  Phase phase;
  bool rolled_back;  // an unfinished update, undone before the reinstall
};

class RecoveryByPhase : public ::testing::TestWithParam<PhaseRow> {};

TEST_P(RecoveryByPhase, OnlyAnUnfinishedUpdateIsRolledBack) {
  const PhaseRow& row = GetParam();
  World world;
  world.save_update(row.phase);
  const auto record_before = nktest::content_of(world.layout.updates + "/transaction.json");

  auto guard = world.recover({world.bundle});

  ASSERT_THAT(guard, Succeeds());
  EXPECT_FALSE(world.lock_free("install.lock"));
  EXPECT_FALSE(world.lock_free("runtime.lock"));
  const auto after = world.loaded();
  ASSERT_TRUE(after);
  if (row.rolled_back) {
    EXPECT_EQ(after->phase, Phase::rolled_back);
    EXPECT_EQ(after->error, kReason);
    EXPECT_EQ(world.installed_mark(), "old");
  } else {
    EXPECT_EQ(nktest::content_of(world.layout.updates + "/transaction.json"), record_before);
    EXPECT_EQ(world.installed_mark(), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, RecoveryByPhase,
                         ::testing::Values(PhaseRow{"ready", Phase::ready, false},
                                           PhaseRow{"cancelled", Phase::cancelled, false},
                                           PhaseRow{"snapshotting", Phase::snapshotting, true},
                                           PhaseRow{"applying", Phase::applying, true},
                                           PhaseRow{"trial", Phase::trial, true},
                                           PhaseRow{"committed", Phase::committed, false},
                                           PhaseRow{"rolling_back", Phase::rolling_back, true},
                                           PhaseRow{"rolled_back", Phase::rolled_back, false},
                                           PhaseRow{"recovery_required", Phase::recovery_required,
                                                    true}),
                         nktest::RowName());

TEST(RecoverBeforeReinstall, ClosesProcessesOfTheGivenBundlesAndTheHelperOnly) {
  World world;
  const std::string legacy = world.dir.join("Applications/NkDeskLink.app");
  auto from_legacy = nktest::start_sleeper(legacy + "/Contents/MacOS/norvak-desk");
  auto helper = nktest::start_sleeper(world.helper);
  auto from_target = nktest::start_sleeper(world.bundle + "/Contents/MacOS/norvak-desk");

  // Only the legacy bundle exists, so the target bundle is not among the targets.
  EXPECT_THAT(world.recover({legacy}), Succeeds());

  EXPECT_EQ(from_legacy->stop(), SIGKILL);
  EXPECT_EQ(helper->stop(), SIGKILL);
  EXPECT_EQ(from_target->stop(), SIGTERM);
}

TEST(RecoverBeforeReinstall, LocksHeldByTheRunningApplicationAreFreedByTheKill) {
  World world;
  world.save_update(Phase::trial);
  auto app = nktest::start_sleeper_holding(world.bundle + "/Contents/MacOS/norvak-desk",
                                           world.layout.updates + "/install.lock");
  auto helper = nktest::start_sleeper_holding(world.helper, world.layout.updates + "/runtime.lock");

  auto guard = world.recover({world.bundle});

  ASSERT_THAT(guard, Succeeds());
  EXPECT_EQ(app->stop(), SIGKILL);
  EXPECT_EQ(helper->stop(), SIGKILL);
  EXPECT_EQ(world.loaded()->phase, Phase::rolled_back);
}

TEST(RecoverBeforeReinstall, ALockHeldByAnotherProgramEndsInTheMessageHoldingNothing) {
  const struct {
    const char* busy;
    const char* other;
  } cases[] = {{"install.lock", "runtime.lock"}, {"runtime.lock", "install.lock"}};
  for (const auto& [busy, idle] : cases) {
    SCOPED_TRACE(busy);
    World world;
    world.settings.lock_deadline = 300ms;
    world.save_update(Phase::applying);
    const auto record_before = nktest::content_of(world.layout.updates + "/transaction.json");
    auto other = nktest::start_sleeper_holding(world.dir.join("elsewhere/holder"),
                                               world.layout.updates + "/" + busy);

    EXPECT_THAT(world.recover({world.bundle}), FailsWith(kCannotClose));

    EXPECT_TRUE(world.lock_free(idle));
    EXPECT_EQ(other->stop(), SIGTERM);
    EXPECT_TRUE(world.lock_free(busy));
    EXPECT_EQ(nktest::content_of(world.layout.updates + "/transaction.json"), record_before);
  }
}

TEST(RecoverBeforeReinstall, AnInvalidDataDirectoryEndsTheStepBeforeAnyProcessIsClosed) {
  World world;
  auto app = nktest::start_sleeper(world.bundle + "/Contents/MacOS/norvak-desk");
  nktest::ScopedEnv relative("NKDESK_DATA_DIR", "relative/data");

  EXPECT_THAT(world.recover({world.bundle}), FailsWith("数据路径无效"));

  EXPECT_EQ(app->stop(), SIGTERM);
}

TEST(RecoverBeforeReinstall, EveryFailureReleasesEveryLock) {
  struct Case {
    const char* label;
    std::function<void(World&)> prepare;
    std::string error;
    std::optional<Phase> phase_after;
  } cases[] = {
      {"record of a bundle directly in the installation directory",
       [](World& world) {
         nktest::move_install(world.record, "/Applications/NorvakAI助手.app");
         ASSERT_TRUE(world.record.save(world.layout));
       },
       "安装路径无效", std::nullopt},
      {"record damaged, no journal",
       [](World& world) {
         nktest::write_file(world.layout.updates + "/transaction.json", "{\"format\":");
       },
       "更新事务与恢复日志都损坏，请使用官方安装包修复", std::nullopt},
      {"rollback without any bundle",
       [](World& world) { ASSERT_TRUE(world.record.save(world.layout)); }, "上一版本不存在",
       Phase::recovery_required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World world;
    c.prepare(world);

    EXPECT_THAT(world.recover({world.bundle}), FailsWith(c.error));

    EXPECT_TRUE(world.lock_free("install.lock"));
    EXPECT_TRUE(world.lock_free("runtime.lock"));
    if (c.phase_after) {
      EXPECT_EQ(world.loaded()->phase, *c.phase_after);
    }
  }
}

// Another program puts its own locked "runtime.lock" in place while rollback holds the old one:
// once the record says "rolled_back" (saved under the lock), before the next file call of the
// run. Rollback's own work succeeds; only the installer's next try meets the new lock.
class LockSwapper {
 public:
  explicit LockSwapper(const std::string& updates)
      : record_(updates + "/transaction.json"),
        next_(updates + "/runtime.lock.next"),
        lock_(updates + "/runtime.lock"),
        holder_(next_),
        observer_([this] { swap_once_rolled_back(); }) {
    if (!holder_.locked()) throw std::runtime_error("the second process took no lock");
  }

  bool swapped() const { return swapped_; }

 private:
  void swap_once_rolled_back() {
    if (swapped_) return;
    std::ifstream record(record_);
    const std::string text((std::istreambuf_iterator<char>(record)), {});
    if (text.find("\"rolled_back\"") == std::string::npos) return;
    swapped_ = ::rename(next_.c_str(), lock_.c_str()) == 0;
  }

  std::string record_, next_, lock_;
  nktest::LockHolder holder_;
  bool swapped_ = false;
  nkbase::fs::seam::CallObserver observer_;
};

TEST(RecoverBeforeReinstall, APassedDeadlineStillAllowsOneTryAfterTheRollback) {
  {
    SCOPED_TRACE("lock free again");
    World world;
    world.settings.lock_deadline = 0ms;
    world.save_update(Phase::recovery_required);

    auto guard = world.recover({world.bundle});

    ASSERT_THAT(guard, Succeeds());
    EXPECT_FALSE(world.lock_free("runtime.lock"));
    EXPECT_EQ(world.loaded()->phase, Phase::rolled_back);
  }
  {
    SCOPED_TRACE("lock taken by another program during the rollback");
    World world;
    world.settings.lock_deadline = 0ms;
    world.save_update(Phase::recovery_required);
    LockSwapper swapper(world.layout.updates);

    EXPECT_THAT(world.recover({world.bundle}), FailsWith(kCannotClose));

    EXPECT_TRUE(swapper.swapped());
    EXPECT_EQ(world.loaded()->phase, Phase::rolled_back);
    EXPECT_EQ(world.installed_mark(), "old");
    EXPECT_TRUE(world.lock_free("install.lock"));
  }
}

}  // namespace
}  // namespace recovery_test
