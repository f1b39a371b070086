#include "installer/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace {

TEST(StagingDirectory, FreshPrivateNameRemovedWithItsContents) {
  nktest::TempDir dir;
  std::string first_path;
  {
    auto first = installer::StagingDirectory::create(dir.path());
    auto second = installer::StagingDirectory::create(dir.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    const std::string name = first->path().substr(dir.path().size() + 1);
    const std::string prefix = ".nkdesk-install-";
    ASSERT_EQ(name.size(), prefix.size() + 6) << name;
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_TRUE(std::all_of(name.begin() + prefix.size(), name.end(), [](unsigned char c) {
      return std::isalnum(c) != 0;
    })) << name;
    ASSERT_TRUE(nkbase::fs::create_directories(first->join("NkDeskLink.app/Contents")));
    nktest::write_file(first->join("release.zip"), "zip");
    first_path = first->path();
  }
  EXPECT_FALSE(nkbase::fs::exists_no_follow(first_path));
}

struct UmaskRow {
  std::string what;
  mode_t umask;
};

class StagingMode : public ::testing::TestWithParam<UmaskRow> {};

// Another account must not reach the verified bundle; the owner must reach everything.
TEST_P(StagingMode, ExactlyOwnerOnlyWhateverTheUmask) {
  nktest::TempDir dir;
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

// The lock says the directory's run is alive; it goes with the value.
TEST(StagingDirectory, LockedForItsLifeOnly) {
  nktest::TempDir dir;
  std::string path;
  {
    auto staging = installer::StagingDirectory::create(dir.path());
    ASSERT_TRUE(staging);
    path = staging->path();
    auto other = nkbase::fs::try_lock_directory(path);
    ASSERT_TRUE(other) << other.error().full_text();
    EXPECT_FALSE(*other) << "a second open took the lock of a live staging directory";
    staging->keep();
  }
  auto after = nkbase::fs::try_lock_directory(path);
  ASSERT_TRUE(after) << after.error().full_text();
  EXPECT_TRUE(*after);
}

TEST(StagingDirectory, MissingParentIsTheSystemError) {
  nktest::TempDir dir;
  auto staging = installer::StagingDirectory::create(dir.join("missing"));
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().full_text(), "No such file or directory");
}

}  // namespace
