#include "installer/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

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
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    ASSERT_TRUE(nkbase::fs::create_directories(first->join("NkDeskLink.app/Contents")));
    nktest::write_file(first->join("release.zip"), "zip");
    first_path = first->path();
  }
  EXPECT_FALSE(nkbase::fs::exists_no_follow(first_path));
}

TEST(StagingDirectory, MissingParentIsTheSystemError) {
  nktest::TempDir dir;
  auto staging = installer::StagingDirectory::create(dir.join("missing"));
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().full_text(), "No such file or directory");
}

}  // namespace
