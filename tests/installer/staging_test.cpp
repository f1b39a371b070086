#include "staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "fs.h"
#include "support/temp_dir.h"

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
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.nkdesk-install-[A-Za-z0-9]{6})"))) << name;
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
    ASSERT_TRUE(nkupdate::fs::create_directories(first->join("NkDeskLink.app/Contents")));
    nktest::write_file(first->join("release.zip"), "zip");
    first_path = first->path();
  }
  EXPECT_FALSE(nkupdate::fs::exists_no_follow(first_path));
}

TEST(StagingDirectory, MissingParentIsTheSystemError) {
  nktest::TempDir dir;
  auto staging = installer::StagingDirectory::create(dir.join("missing"));
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().full_text(), "No such file or directory");
}

}  // namespace
