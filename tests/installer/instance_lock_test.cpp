// One installer at a time: the lock file against a real second process that holds it (a copy of
// the sleep program started holding it), one that held it and was stopped, and files that must
// not be used.

#include "installer/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"

namespace instance_lock_test {
namespace {

using installer::InstanceLock;
using State = InstanceLock::State;

enum class Holder { none, running, stopped };

struct LockCase {
  const char* what;
  std::optional<std::string> record;  // the file's content before; nullopt: no file
  bool link;                          // a link to the file stands at the lock's place
  Holder holder;
  State state;
  std::optional<pid_t> announced;
};

class InstanceLockTable : public ::testing::TestWithParam<LockCase> {
 protected:
  nktest::TempDir dir_;
};

TEST_P(InstanceLockTable, TakesTheLockOnlyWhenNoLiveInstallerHoldsIt) {
  const auto& c = GetParam();
  const std::string file = dir_.join("file.lock");
  const std::string path = c.link ? dir_.join("link.lock") : file;
  if (c.record) nktest::write_file(file, *c.record);
  if (c.link) std::filesystem::create_symlink(file, path);
  std::unique_ptr<nktest::Sleeper> holder;
  if (c.holder != Holder::none) holder = nktest::start_sleeper_holding(dir_.join("sleep"), file);
  if (c.holder == Holder::stopped) holder->stop();

  auto lock = InstanceLock::take(path);
  EXPECT_EQ(lock.state(), c.state);
  EXPECT_EQ(lock.announced(), c.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, InstanceLockTable,
    ::testing::Values(
        LockCase{"no file yet", std::nullopt, false, Holder::none, State::held, std::nullopt},
        LockCase{"a record left by an ended installer", "0000004242\n", false, Holder::none,
                 State::held, std::nullopt},
        LockCase{"another installer showing its window", "0000004242\n", false, Holder::running,
                 State::busy, 4242},
        LockCase{"another installer with nothing to show", "0000000000\n", false, Holder::running,
                 State::busy, std::nullopt},
        LockCase{"another installer's record unreadable", "4242\n", false, Holder::running,
                 State::busy, std::nullopt},
        LockCase{"the holder has ended", "0000004242\n", false, Holder::stopped, State::held,
                 std::nullopt},
        LockCase{"a link in its place", "", true, Holder::running, State::none, std::nullopt}),
    nktest::RowName());

TEST(InstanceLock, AnnouncesWhatASecondStartBringsForward) {
  nktest::TempDir dir;
  const std::string path = dir.join("file.lock");
  auto lock = InstanceLock::take(path);
  ASSERT_EQ(lock.state(), State::held);
  lock.announce(123456);
  EXPECT_EQ(nktest::content_of(path), "0000123456\n");
  lock.announce(0);
  EXPECT_EQ(nktest::content_of(path), "0000000000\n");
  EXPECT_EQ(nktest::mode_of(path), 0600);
}

}  // namespace
}  // namespace instance_lock_test
