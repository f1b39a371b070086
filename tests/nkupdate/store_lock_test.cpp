#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nkupdate/store.h"
#include "support/temp_dir.h"

namespace {

using nkupdate::store::lock;

constexpr const char* kBusy = "另一个实例正在运行或处理更新";

// A second process that holds the lock on `path` until it is told to let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto held = lock(path);
      char status = held ? 'L' : 'E';
      (void)!::write(ready[1], &status, 1);
      char go;
      (void)!::read(release[0], &go, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char status = 0;
    locked_ = ::read(ready[0], &status, 1) == 1 && status == 'L';
    ::close(ready[0]);
  }
  ~LockHolder() { let_go(); }

  bool locked() const { return locked_; }

  // Ends the holder and waits for it.
  void let_go() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(StoreLock, HeldByAnotherProcessFailsAtOnceAndLeavesTheFileAlone) {
  nktest::TempDir dir;
  const std::string path = dir.join("updates/install.lock");
  ASSERT_EQ(::mkdir(dir.join("updates").c_str(), 0755), 0);
  nktest::write_file(path, "owner 4242\n");

  LockHolder holder(path);
  ASSERT_TRUE(holder.locked());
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
    auto moved = std::move(*first);
    auto second = lock(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), kBusy);
  }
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
