/*
 * Runs rollback on a World prepared on disk and compares what is left with what its snapshot and
 * bundles allow. One parameterized body covers the outcomes that depend on the setup; the separate
 * tests cover a refused phase, a journal that cannot be written, a held runtime lock, a listed
 * build, an unset HOME and a killed process. The "before" readings must come after prepare() and
 * ahead of the call, because rollback changes the record it is given as well as the files.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/file_facts.h"
#include "kit/lock_holder.h"
#include "kit/matchers.h"
#include "kit/param_names.h"
#include "kit/rollback_world.h"
#include "kit/scoped_env.h"
#include "kit/sqlite_files.h"
#include "kit/temp_dir.h"
#include "kit/test_seed.h"
#include "kit/transactions.h"
#include "nkupdate/platform.h"
#include "nkupdate/transaction.h"

namespace transaction_rollback_test {
namespace {

using namespace nkupdate::transaction;
using nkupdate::store::Layout;

// Passed to rollback as the cause, and expected in the saved record's error whether or not the
// rollback then succeeds.
constexpr const char* kReason = "重新安装前已恢复上次中断的更新";

using nktest::content_or_absent;
using nktest::Data;
using nktest::exists;
using nktest::kAbsent;
using nktest::kAgent;
using nktest::kBuildsAfter;
using nktest::kBuildsBefore;
using nktest::kCompleteIsDirectory;
using nktest::Setup;
using nktest::SnapshotDb;
using nktest::tree_of;
using nktest::World;

struct Case {
  const char* what;
  // `{}` takes the defaults, which put "new" at install, "old" at previous and nothing at
  // candidate; the rows override single fields.
  Setup setup;
  // Empty on success; "{complete}" stands for the path of "complete.json".
  std::string error;
  // Independent of `error`: a rollback can fail at the bundles after the data has already been
  // restored.
  Data data;
  // The bundle at install, candidate and previous.
  std::vector<std::string> bundles;
};

class RollbackCases : public ::testing::TestWithParam<Case> {};

TEST_P(RollbackCases, EndsAsTheSnapshotAndBundlesAllow) {
  const Case& c = GetParam();
  World world;
  world.prepare(c.setup);
  // Must be read before the rollback, since expected_live derives the wanted files from these.
  const auto live_before = world.live_files();
  const auto expected_live = world.expected_live(c.data, live_before);
  // The snapshot has to come through unchanged even after a failure, or a second attempt would
  // have nothing sound to restore from.
  const auto snapshot_before = tree_of(world.record().snapshot);

  auto result = rollback(world.layout(), world.record(), kReason);

  const bool succeeds = c.error.empty();
  if (succeeds) {
    EXPECT_THAT(result, nktest::Succeeds());
  } else {
    // The row cannot hold the real path, because the World's directory exists only once the test
    // runs. The 10 characters replaced are the length of "{complete}".
    std::string error = c.error;
    if (auto at = error.find("{complete}"); at != std::string::npos)
      error.replace(at, 10, world.snapshot("complete.json"));
    EXPECT_THAT(result, nktest::FailsWith(error));
  }
  // A rollback that fails after its first save has to leave a phase on disk which shows that work
  // remains.
  const Phase outcome = succeeds ? Phase::rolled_back : Phase::recovery_required;
  EXPECT_EQ(world.live_files(), expected_live);
  EXPECT_EQ(world.bundles(), c.bundles);
  EXPECT_EQ(tree_of(world.record().snapshot), snapshot_before);
  EXPECT_EQ(world.record().phase, outcome);
  // The caller's record and the one on disk must agree, so the final phase has to be both set and
  // saved.
  EXPECT_EQ(world.loaded(), world.record());
  // On failure the returned error and the stored one differ: the result says what went wrong,
  // while the record keeps the reason passed in.
  EXPECT_EQ(world.loaded().error, kReason);
  // `applying` comes from the prepared record. Rollback itself adds two entries: `rolling_back`
  // before the work starts, then the outcome.
  EXPECT_EQ(world.journal_phases(),
            (std::vector<Phase>{Phase::applying, Phase::rolling_back, outcome}));
  // The build is marked as failed, and the marker and agent are removed, just on success; a failed
  // run leaves all three as they were.
  EXPECT_EQ(world.failed_builds(), succeeds ? kBuildsAfter : kBuildsBefore);
  EXPECT_EQ(exists(world.marker()), !succeeds);
  EXPECT_EQ(exists(world.agent()), !succeeds);
  // Taking the lock here works only if rollback let go of it, on the failure path as well.
  EXPECT_TRUE(nkupdate::store::lock(world.layout().updates + "/runtime.lock"))
      << "the runtime lock was not released";
}

// In the order install, candidate, previous: the old bundle is back in place and the new one has
// been set aside as the candidate.
const std::vector<std::string> kRestored = {"old", "new", kAbsent};
// The starting layout, expected when the rollback stops before it touches the bundles.
const std::vector<std::string> kNotMoved = {"new", kAbsent, "old"};

// The rows pin down the order of work. A damaged or missing database snapshot fails with the live
// data untouched, so it is checked before anything is replaced. A missing previous bundle or an
// occupied candidate is met later, when database and config are already restored. With previous
// absent, whatever stands at install is accepted, so a bundle moved by an earlier run is not an
// error.
INSTANTIATE_TEST_SUITE_P(
    Rollback, RollbackCases,
    ::testing::Values(Case{"everything_restored", {}, "", Data::db_and_config, kRestored},
                      Case{"no_complete_json_leaves_the_data_alone",
                           {.complete = nullptr},
                           "",
                           Data::untouched,
                           kRestored},
                      // The snapshot's database is never opened when it is not restored.
                      Case{"db_false_config_true",
                           {.complete = R"({"db":false,"config":true})",
                            .db = SnapshotDb::header_damaged},
                           "",
                           Data::config_only,
                           kRestored},
                      Case{"db_true_config_false",
                           {.complete = R"({"config":false,"db":true})"},
                           "",
                           Data::db_only,
                           kRestored},
                      Case{"neither_kept",
                           {.complete = R"([false,false])", .db = SnapshotDb::missing},
                           "",
                           Data::neither,
                           kRestored},
                      Case{"previous_missing_with_the_runtime_installed",
                           {.previous = false},
                           "",
                           Data::db_and_config,
                           {"new", kAbsent, kAbsent}},
                      Case{"install_already_moved_aside",
                           {.install = false},
                           "",
                           Data::db_and_config,
                           {"old", kAbsent, kAbsent}},
                      Case{"previous_and_install_missing",
                           {.install = false, .previous = false},
                           "上一版本不存在",
                           Data::db_and_config,
                           {kAbsent, kAbsent, kAbsent}},
                      Case{"candidate_taken_after_the_data_restore",
                           {.candidate = true},
                           "恢复暂存目录冲突",
                           Data::db_and_config,
                           {"new", "stale", "old"}},
                      Case{"index_page_damaged",
                           {.db = SnapshotDb::index_page_damaged},
                           "数据库快照损坏",
                           Data::untouched,
                           kNotMoved},
                      Case{"table_page_damaged",
                           {.db = SnapshotDb::table_page_damaged},
                           "数据库快照损坏",
                           Data::untouched,
                           kNotMoved},
                      Case{"header_page_damaged",
                           {.db = SnapshotDb::header_damaged},
                           "file is not a database",
                           Data::untouched,
                           kNotMoved},
                      Case{"snapshot_database_missing",
                           {.db = SnapshotDb::missing},
                           "unable to open database file",
                           Data::untouched,
                           kNotMoved},
                      Case{"complete_json_not_a_snapshot",
                           {.complete = R"({"db":true})"},
                           "missing member \"config\" in Snapshot",
                           Data::untouched,
                           kNotMoved},
                      Case{"complete_json_unreadable",
                           {.complete = kCompleteIsDirectory},
                           "读取 {complete}: " + std::string(std::strerror(EISDIR)),
                           Data::untouched,
                           kNotMoved}),
    nktest::RowName());

TEST(Rollback, CommittedIsRefusedAndNothingChanges) {
  World world;
  world.record().phase = Phase::committed;
  world.prepare();
  // A copy, because rollback takes the record by reference and could change its phase or error.
  const Transaction before = world.record();
  // Covers the whole directory, so a stray lock file or journal line would show up too.
  const auto tree_before = tree_of(world.dir().path());

  auto result = rollback(world.layout(), world.record(), kReason);

  EXPECT_THAT(result, nktest::FailsWith("已提交的更新不可覆盖为旧数据快照"));
  EXPECT_EQ(world.record(), before);
  EXPECT_EQ(tree_of(world.dir().path()), tree_before);
}

TEST(Rollback, FailedFirstSaveEndsAtOnce) {
  World world;
  world.prepare();
  const std::string journal = world.layout().updates + "/journal.jsonl";
  // A directory in the journal's place makes the save fail with EISDIR, even for a root user whom
  // permission bits would not stop.
  std::filesystem::remove(journal);
  std::filesystem::create_directory(journal);
  const auto tree_before = tree_of(world.dir().path());

  auto result = rollback(world.layout(), world.record(), kReason);

  EXPECT_THAT(result, nktest::FailsWith(std::strerror(EISDIR)));
  // The phase is set in memory before the save, so it has moved on here although the disk still
  // holds the old record.
  EXPECT_EQ(world.record().phase, Phase::rolling_back);
  // Not even the runtime lock's file was created.
  EXPECT_EQ(tree_of(world.dir().path()), tree_before);
}

TEST(Rollback, RuntimeLockHeldByAnotherProcess) {
  World world;
  world.prepare();
  const std::string runtime_lock = world.layout().updates + "/runtime.lock";
  nktest::LockHolder holder(runtime_lock);
  // Without the lock really held, the rollback would go through and the checks below would prove
  // nothing.
  ASSERT_TRUE(holder.locked());
  auto tree_before = tree_of(world.dir().path());

  auto result = rollback(world.layout(), world.record(), kReason);

  EXPECT_THAT(result, nktest::FailsWith(std::string("另一个实例正在运行或处理更新: ") +
                                        std::strerror(EWOULDBLOCK)));
  // The lock is tried after the first save, so this failure is recorded on disk, unlike that of a
  // first save which fails.
  EXPECT_EQ(world.loaded().phase, Phase::recovery_required);
  // Only the record changed.
  auto tree_after = tree_of(world.dir().path());
  // The two files that hold the record are expected to differ, so they are taken out of both trees
  // before comparing.
  for (auto* tree : {&tree_before, &tree_after}) {
    for (const char* name : {"transaction.json", "journal.jsonl"})
      tree->erase(
          std::filesystem::relative(world.layout().updates + "/" + name, world.dir().path()));
  }
  EXPECT_EQ(tree_after, tree_before);

  holder.let_go();
  // Starts from the record on disk, as a new process would; `recovery_required` must be a phase
  // that rollback accepts.
  Transaction again = world.loaded();
  ASSERT_THAT(rollback(world.layout(), again, kReason), nktest::Succeeds());
  EXPECT_EQ(world.bundles(), kRestored);
  EXPECT_EQ(world.loaded().phase, Phase::rolled_back);
}

TEST(Rollback, BuildAlreadyListedIsNotAddedTwice) {
  World world;
  world.prepare();
  ASSERT_TRUE(world.layout().save_preferences({false, {"build-42", "build-7"}}));
  const std::string preferences = world.layout().updates + "/preferences.json";
  const std::string text_before = nktest::read_file(preferences);

  ASSERT_THAT(rollback(world.layout(), world.record(), kReason), nktest::Succeeds());

  // Compares the bytes and not the parsed list, so reordering or reformatting the builds would
  // fail as well.
  EXPECT_EQ(nktest::read_file(preferences), text_before);
}

TEST(Rollback, WithoutHomeTheAgentStaysAndRollbackSucceeds) {
  World world;
  world.prepare();
  // Unset after prepare(), so the marker and agent already exist and can be seen to stay.
  nktest::ScopedEnv no_home("HOME", std::nullopt);

  ASSERT_THAT(rollback(world.layout(), world.record(), kReason), nktest::Succeeds());

  EXPECT_EQ(world.loaded().phase, Phase::rolled_back);
  EXPECT_EQ(nktest::read_file(world.marker()), kAgent);
  EXPECT_EQ(nktest::read_file(world.agent()), kAgent);
}

// A child runs the rollback and is killed at a random moment; then the record is loaded and
// rolled back again, as the installer would. Whatever the moment, no bundle is lost, no live
// file is torn, "rolled_back" is never on disk before the work is done, and the second run
// finishes the job.
TEST(Rollback, KilledAtRandomPointsThenRunAgainFinishes) {
  constexpr int kRounds = 40;
  const unsigned seed = nktest::test_seed();
  std::mt19937 rng(seed);
  // Puts the seed into the failure output, so that the same delays can be drawn again.
  SCOPED_TRACE(nktest::seed_trace(seed));
  // Bounds the test's time on a slow machine (sanitizers make each fork costly).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  // Length of one undisturbed rollback on this machine, used to scale the kill delays.
  std::chrono::microseconds duration{};
  {
    World world;
    world.prepare();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_THAT(rollback(world.layout(), world.record(), kReason), nktest::Succeeds());
    duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
  }
  // Reaches a quarter past the measured time: a rollback of 8000 µs gives delays from 0 to 10000
  // µs. Late kills therefore also hit children that are finishing or done.
  std::uniform_int_distribution<long> delay_us(0, duration.count() * 5 / 4);

  int interrupted = 0;
  int rounds_run = 0;
  // The deadline is looked at between rounds, so a round that has begun runs to its end.
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ++rounds_run;
    World world;
    world.prepare();
    const auto live_before = world.live_files();
    const auto live_after = world.expected_live(Data::db_and_config, live_before);

    // The child writes one byte just before its rollback, so the delay counts from there and not
    // from the fork, whose cost varies.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors; a World torn down there could
    // remove files the parent is about to check.
    if (pid == 0) {
      ::close(started[0]);
      (void)!::write(started[1], "s", 1);
      ::_exit(rollback(world.layout(), world.record(), kReason) ? 0 : 1);
    }
    ::close(started[1]);
    char byte = 0;
    // Blocks until the child is running. The parent has closed its own write end, so a child that
    // died early gives 0 here instead of a hang.
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that finished before the signal must have exited with 0. WEXITSTATUS has meaning
    // only for a normal exit, hence the order of the two tests.
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "the child's rollback failed";

    // Each bundle is somewhere, exactly once.
    auto bundles = world.bundles();
    // Sorting drops the question of which place holds which bundle, as a kill between two moves
    // may leave several valid layouts.
    std::ranges::sort(bundles);
    ASSERT_EQ(bundles, (std::vector<std::string>{kAbsent, "new", "old"}));
    // Every live file is either as it was or as the snapshot has it, never torn.
    for (const auto& [name, content] : world.live_files()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(content == live_before.at(name) || content == live_after.at(name));
    }
    Transaction again = world.loaded();
    // This phase on disk promises that bundles, data and the failed-build list are done. The
    // marker and agent are checked after the second run instead.
    if (again.phase == Phase::rolled_back) {
      EXPECT_EQ(world.bundles(), kRestored);
      EXPECT_EQ(world.live_files(), live_after);
      EXPECT_EQ(world.failed_builds(), kBuildsAfter);
    } else {
      ++interrupted;
    }

    // Also runs when the first rollback had finished, so repeating a completed one must succeed
    // and change nothing that is checked below.
    ASSERT_THAT(rollback(world.layout(), again, kReason), nktest::Succeeds());
    EXPECT_EQ(world.loaded().phase, Phase::rolled_back);
    EXPECT_EQ(world.bundles(), kRestored);
    EXPECT_EQ(world.live_files(), live_after);
    EXPECT_EQ(world.failed_builds(), kBuildsAfter);
    EXPECT_FALSE(exists(world.marker()));
    EXPECT_FALSE(exists(world.agent()));
  }
  // Some kills must have landed inside a rollback for the test to mean anything.
  EXPECT_GT(interrupted, 0);
  std::cout << "[ info ] " << interrupted << " of " << rounds_run
            << " kills interrupted a rollback\n";
}

}  // namespace
}  // namespace transaction_rollback_test
