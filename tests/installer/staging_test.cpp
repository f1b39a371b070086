/*
 * Follows a staging directory through its life on a real file system: creation under a private
 * name, removal with its value, the lock that marks its run as alive, and the sweep that clears
 * what dead runs left. Destroying the value deletes the tree unless keep() was called; a kept
 * directory stays locked until its process ends. The sweep relies on that lock, and on a predicate
 * from the caller, to tell what may go. The leftover rows each build one situation, and a shared
 * test body sweeps it and checks the result.
 */
#include "installer/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>

#include "installer/placement.h"
#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace staging_test {
namespace {

TEST(StagingDirectory, FreshPrivateNameRemovedWithItsContents) {
  nktest::TempDir dir;
  std::string first_path;
  {
    auto first = installer::StagingDirectory::create(dir.path());
    // Both exist at once in the same parent, so the names have to differ.
    auto second = installer::StagingDirectory::create(dir.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    // The extra 1 skips the slash between the parent and the name.
    const std::string name = first->path().substr(dir.path().size() + 1);
    const std::string prefix = ".nkdesk-install-";
    ASSERT_EQ(name.size(), prefix.size() + 6) << name;
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    // The parameter is unsigned char because isalnum is undefined for negative values, which a
    // plain char may hold.
    EXPECT_TRUE(std::all_of(name.begin() + prefix.size(), name.end(), [](unsigned char c) {
      return std::isalnum(c) != 0;
    })) << name;
    // Nested content makes the removal prove itself on a tree, not just on an empty directory.
    ASSERT_TRUE(nkbase::fs::create_directories(first->join("NkDeskLink.app/Contents")));
    nktest::write_file(first->join("release.zip"), "zip");
    // Copied out because the value, and the directory with it, is gone after this block.
    first_path = first->path();
  }
  // Looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(nkbase::fs::exists_no_follow(first_path));
}

struct UmaskRow {
  std::string what;
  // Bits to take away from new files. 0277 strips the owner's write bit: 0700 & ~0277 is 0500, so
  // a directory made under that mask alone could not be filled by its owner.
  mode_t umask;
};

class StagingMode : public ::testing::TestWithParam<UmaskRow> {};

// Another account must not reach the verified bundle; the owner must reach everything.
TEST_P(StagingMode, ExactlyOwnerOnlyWhateverTheUmask) {
  nktest::TempDir dir;
  // The umask applies to the whole process, so it is changed only around create() and put back
  // before any assertion can leave the test.
  const mode_t before = ::umask(GetParam().umask);
  auto staging = installer::StagingDirectory::create(dir.path());
  ::umask(before);
  ASSERT_TRUE(staging) << staging.error().full_text();
  EXPECT_EQ(nktest::mode_of(staging->path()), 0700);
}

INSTANTIATE_TEST_SUITE_P(Umasks, StagingMode,
                         ::testing::Values(UmaskRow{"permissive", 0}, UmaskRow{"usual", 022},
                                           UmaskRow{"owner_write_masked", 0277}),
                         nktest::RowName());

// The lock says the directory's run is alive: held for as long as the directory is there,
// also when the run keeps it, until the process ends.
TEST(StagingDirectory, LockedUntilRemovedOrTheProcessEnds) {
  nktest::TempDir dir;
  // An error fails the test, whereas a lock held elsewhere comes back as a success with an empty
  // value. A lock taken here is dropped on return, so probing does not itself keep the directory
  // locked.
  auto lockable = [](const std::string& path) {
    auto lock = nkbase::fs::try_lock_directory(path);
    EXPECT_TRUE(lock) << lock.error().full_text();
    return lock && *lock;
  };
  std::string kept_path;
  {
    auto staging = installer::StagingDirectory::create(dir.path());
    ASSERT_TRUE(staging);
    kept_path = staging->path();
    EXPECT_FALSE(lockable(kept_path)) << "a second open took the lock of a live staging directory";
    // From here the end of the block no longer removes the directory.
    staging->keep();
  }
  ASSERT_TRUE(nktest::exists(kept_path));
  EXPECT_FALSE(lockable(kept_path)) << "a kept staging directory lost its lock with the value";

  // Another process keeps one and ends: its lock ends with it.
  const std::string named = dir.join("kept-by-child");
  const int status = nktest::run_in_child([&] {
    auto staging = installer::StagingDirectory::create(dir.path());
    if (!staging) return 1;
    staging->keep();
    // The temporary stream closes at the end of this statement, so the path is written out before
    // the child ends.
    std::ofstream(named) << staging->path();
    return 0;
  });
  ASSERT_EQ(status, 0);
  const auto child_path = nktest::content_of(named);
  ASSERT_TRUE(child_path && nktest::exists(*child_path));
  // The directory is still there but unlocked, which is the state in which the sweep meets a dead
  // run.
  EXPECT_TRUE(lockable(*child_path));
}

// What a run finds in the installation directory under a staging directory's name, and whether
// the sweep of dead runs' leftovers removes it.
struct LeftoverRow {
  std::string what;
  // Puts the thing in `apps`; returns its path. `hold` keeps alive what must outlive the sweep.
  std::function<std::string(const std::string& apps, const std::string& outside,
                            std::shared_ptr<void>& hold)>
      make;
  // Whether an installation exists at the target before the sweep; this alone separates the two
  // "dead swap" rows.
  bool target_installed = false;
  bool removed = false;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the struct.
void PrintTo(const LeftoverRow& row, std::ostream* out) { *out << row.what; }

// Built with plain file calls and not through StagingDirectory, so nothing holds a lock on it, as
// after a run that died.
std::string dead_run(const std::string& apps, const std::string& name) {
  const std::string path = apps + "/" + name;
  std::filesystem::create_directories(path + "/NkDeskLink.app/Contents");
  nktest::write_file(path + "/release.zip", "partial");
  return path;
}

class AbandonedStaging : public ::testing::TestWithParam<LeftoverRow> {};

TEST_P(AbandonedStaging, OnlyDeadRunsDirectoriesGoAndNothingIsFollowed) {
  const LeftoverRow& row = GetParam();
  nktest::TempDir dir;
  const std::string apps = dir.join("Applications");
  const std::string outside = dir.join("outside");
  std::filesystem::create_directories(apps);
  // Gives the outside directory the same "previous" entry that the swap rows use, so following a
  // link to it would find something that looks like a staging directory.
  std::filesystem::create_directories(outside + "/previous");
  nktest::write_file(outside + "/keep", "mine");
  installer::Settings settings;
  settings.target = apps + "/NorvakAI助手.app";
  if (row.target_installed) std::filesystem::create_directories(settings.target + "/Contents");

  // Lives to the end of the test, so a sleeper or staging value stored in it still holds its lock
  // during the sweep and the checks. Declared after dir, it is released before the temporary
  // directory goes.
  std::shared_ptr<void> hold;
  const std::string path = row.make(apps, outside, hold);
  // As a run sweeps: a directory that may hold the only copy of the installation is spared.
  installer::remove_abandoned_staging(apps, {}, [&](const std::string& staging_dir) {
    // True spares the directory: it holds a moved-aside installation and the target has none.
    return installer::replaced_installation_stranded(settings, staging_dir);
  });

  EXPECT_EQ(nktest::exists(path), !row.removed);
  // Catches a sweep that deleted through a link instead of removing only the link.
  EXPECT_EQ(nktest::names_in(outside), (std::vector<std::string>{"keep", "previous"}));
  EXPECT_EQ(nktest::content_of(outside + "/keep"), "mine");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, AbandonedStaging,
    ::testing::Values(
        LeftoverRow{
            "dead run",
            [](auto& apps, auto&, auto&) { return dead_run(apps, ".nkdesk-install-dead00"); },
            false, true},
        LeftoverRow{"dead run holding a link out",
                    [](auto& apps, auto& outside, auto&) {
                      const std::string path = dead_run(apps, ".nkdesk-install-dead01");
                      // The directory must go together with this link, while what the link points
                      // to stays.
                      std::filesystem::create_directory_symlink(outside, path + "/out");
                      return path;
                    },
                    false, true},
        LeftoverRow{"run alive in another process",
                    [](auto& apps, auto&, std::shared_ptr<void>& hold) {
                      const std::string path = dead_run(apps, ".nkdesk-install-live00");
                      // The directory exists first, so that there is something to lock. The
                      // program goes beside Applications, keeping it out of the directory being
                      // swept.
                      hold = nktest::start_sleeper_holding(apps + "/../sleep", path);
                      return path;
                    },
                    false, false},
        LeftoverRow{"run alive in this process",
                    [](auto& apps, auto&, std::shared_ptr<void>& hold) {
                      // A shared_ptr<void> still runs the real destructor, so releasing hold
                      // removes the staging directory properly.
                      auto staging = std::make_shared<installer::StagingDirectory>(
                          installer::StagingDirectory::create(apps).value());
                      hold = staging;
                      return staging->path();
                    },
                    false, false},
        LeftoverRow{"kept by this process",
                    [](auto& apps, auto&, auto&) {
                      auto staging = installer::StagingDirectory::create(apps).value();
                      // The value dies on return, but the directory and its lock stay for as long
                      // as this process runs.
                      staging.keep();
                      return staging.path();
                    },
                    false, false},
        LeftoverRow{"link to a directory outside",
                    [](auto& apps, auto& outside, auto&) {
                      // The name fits and nobody holds a lock, yet a link is not a directory of a
                      // dead run and stays.
                      const std::string path = apps + "/.nkdesk-install-link00";
                      std::filesystem::create_directory_symlink(outside, path);
                      return path;
                    },
                    false, false},
        LeftoverRow{"file",
                    [](auto& apps, auto&, auto&) {
                      const std::string path = apps + "/.nkdesk-install-file00";
                      nktest::write_file(path, "mine");
                      return path;
                    },
                    false, false},
        LeftoverRow{"dead swap holding the only installation",
                    [](auto& apps, auto&, auto&) {
                      const std::string path = dead_run(apps, ".nkdesk-install-swap00");
                      // With nothing at the target, "previous" is the only copy of the
                      // installation, so the sweep must leave it.
                      std::filesystem::create_directories(path + "/previous/Contents");
                      return path;
                    },
                    false, false},
        LeftoverRow{"dead swap after the target came back",
                    [](auto& apps, auto&, auto&) {
                      // The same tree as the row above, but the target exists again, so "previous"
                      // is no longer the only copy and the whole directory goes.
                      const std::string path = dead_run(apps, ".nkdesk-install-swap01");
                      std::filesystem::create_directories(path + "/previous/Contents");
                      return path;
                    },
                    true, true}),
    nktest::RowName());

TEST(StagingDirectory, MissingParentIsTheSystemError) {
  nktest::TempDir dir;
  // The parent is not created on demand, and the error is the system's own text with nothing
  // added.
  auto staging = installer::StagingDirectory::create(dir.join("missing"));
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().full_text(), "No such file or directory");
}

}  // namespace
}  // namespace staging_test
