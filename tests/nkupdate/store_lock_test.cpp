/*
 * Checks the exclusive lock behind the lock files: a second holder, in another process or in the
 * same one, is refused at once with the busy message. The returned object owns the lock and gives
 * it up when destroyed. Taking the lock creates missing directories, sets the parent to 0700 and
 * keeps the file's existing content.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "kit/lock_holder.h"
#include "kit/temp_dir.h"
#include "nkupdate/store.h"

namespace store_lock_test {
namespace {

using nkupdate::store::lock;

constexpr const char* kBusy = "另一个实例正在运行或处理更新";

TEST(StoreLock, HeldByAnotherProcessFailsAtOnceAndLeavesTheFileAlone) {
  nktest::TempDir dir;
  const std::string path = dir.join("updates/install.lock");
  ASSERT_EQ(::mkdir(dir.join("updates").c_str(), 0755), 0);
  nktest::write_file(path, "owner 4242\n");

  nktest::LockHolder holder(path);
  ASSERT_TRUE(holder.locked());
  // The holder lets go only further down, so a lock that waited would hang the test here.
  auto second = lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kBusy);
  EXPECT_EQ(second.error().causes(), std::vector<std::string>{strerror(EWOULDBLOCK)});
  EXPECT_EQ(nktest::read_file(path), "owner 4242\n");

  holder.let_go();
  auto again = lock(path);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(nktest::read_file(path), "owner 4242\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.join("updates").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(StoreLock, SeparateOpenInOneProcessIsRefusedUntilReleased) {
  nktest::TempDir dir;
  const std::string path = dir.join("a/b/runtime.lock");  // directories created on the way
  {
    auto first = lock(path);
    ASSERT_TRUE(first) << first.error().full_text();
    // Ownership has to follow the move. If the moved-from object still controlled the lock, or
    // moving released it, the next attempt could succeed.
    auto moved = std::move(*first);
    // Locks owned by the process as a whole, such as those of fcntl with F_SETLK, would let this
    // second attempt through.
    auto second = lock(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), kBusy);
  }
  // This succeeds only because the block above has ended and destroyed `moved`.
  EXPECT_TRUE(lock(path));
  EXPECT_EQ(nktest::read_file(path), "");
}

TEST(StoreLock, PathWithoutParent) {
  for (const char* path : {"", "/", "//"}) {
    auto held = lock(path);
    ASSERT_FALSE(held) << path;
    EXPECT_EQ(held.error().full_text(), "missing lock parent") << path;
  }
}

}  // namespace
}  // namespace store_lock_test
