// Removing a tree deeper than the descriptors a process may hold: a program started from the
// Finder on macOS gets 256.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "kit/child_process.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace fs_remove_tree_test {
namespace {

constexpr rlim_t kDescriptorLimit = 256;
constexpr int kDepth = 400;

// `depth` nested directories under `root`, each holding a file, and every tenth a link to
// `outside`.
void make_deep_tree(const std::string& root, const std::string& outside, int depth) {
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < depth; ++level) {
    const int file = ::openat(dir, "file", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    if (level % 10 == 0) {
      ASSERT_EQ(::symlinkat(outside.c_str(), dir, "link"), 0);
    }
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int inner = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(inner, 0);
    ::close(dir);
    dir = inner;
  }
  ::close(dir);
}

TEST(RemoveTree, TreeDeeperThanTheDescriptorLimitGoesWhole) {
  nktest::TempDir dir;
  const std::string root = dir.join("tree");
  const std::string outside = dir.join("outside");
  std::filesystem::create_directories(outside);
  nktest::write_file(outside + "/keep", "mine");
  make_deep_tree(root, outside, kDepth);

  const int status = nktest::run_in_child([&] {
    const rlimit limit{kDescriptorLimit, kDescriptorLimit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    auto removed = nkbase::fs::remove_tree(root);
    if (!removed) std::cerr << removed.error().full_text() << "\n";
    return removed ? 0 : 1;
  });

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(nktest::exists(root));
  EXPECT_EQ(nktest::content_of(outside + "/keep"), "mine");
}

}  // namespace
}  // namespace fs_remove_tree_test
