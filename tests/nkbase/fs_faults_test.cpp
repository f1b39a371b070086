// The fs wrappers with one of their system calls failing.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fs_faults.h"
#include "kit/fault_sweep.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"
#include "nkbase/background_sync.h"
#include "nkbase/fs.h"
#include "nkbase/thread.h"

namespace fs_faults_test {
namespace {

// A failure takes out only the entry it hit (and the directories above it); the siblings go,
// and a second removal takes the rest.
TEST(RemoveTreeFaults, CarriesOnPastAFailureAndASecondPassFinishes) {
  nktest::TempDir dir;
  const std::string root = dir.join("tree");
  const std::string outside = dir.join("outside");
  std::filesystem::create_directories(outside);
  nktest::write_file(outside + "/keep", "mine");

  nktest::FaultSweep sweep;
  sweep.prepare = [&] {
    std::filesystem::remove_all(root);
    for (const char* sub : {"a", "b"}) {
      std::filesystem::create_directories(root + "/" + sub + "/inner");
      for (const char* file : {"1", "2", "inner/3"})
        nktest::write_file(root + "/" + sub + "/" + file, "x");
    }
    nktest::write_file(root + "/c", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
  };
  sweep.operation = [&] { return nkbase::fs::remove_tree(root); };
  sweep.check = [&](const nktest::FaultRun& run) {
    if (run.result) {
      EXPECT_FALSE(nktest::exists(root));
    } else {
      int left = 0;
      for (const char* name : {"a", "b", "c", "link"}) left += nktest::exists(root + "/" + name);
      // Only a failure to list the top directory itself leaves all of it.
      EXPECT_TRUE(left <= 1 || left == 4) << left << " left: stopped at the failure";
      auto second = nkbase::fs::remove_tree(root);
      EXPECT_TRUE(second) << second.error().full_text();
      EXPECT_FALSE(nktest::exists(root));
    }
    EXPECT_EQ(nktest::content_of(outside + "/keep"), "mine");
  };
  EXPECT_GT(nktest::run_sweep(sweep), 20);
}

// Ancestors made before the failure stay; the next call completes the path.
TEST(CreateDirectoriesFaults, FailureIsReportedAndTheNextCallCompletes) {
  nktest::TempDir dir;
  const std::string path = dir.join("a/b/c/d");
  nktest::FaultSweep sweep;
  sweep.prepare = [&] { std::filesystem::remove_all(dir.join("a")); };
  sweep.operation = [&] { return nkbase::fs::create_directories(path); };
  sweep.check = [&](const nktest::FaultRun& run) {
    EXPECT_EQ(std::filesystem::is_directory(path), run.result.has_value());
    EXPECT_TRUE(nkbase::fs::create_directories(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
  };
  EXPECT_GE(nktest::run_sweep(sweep), 5);
}

// A fault, a disk's room and a thread limit set by a thread reach the threads started on its
// behalf, whose calls count with its own, and no other thread.
TEST(SeamAndThreads, ReachesThreadsStartedOnTheCallersBehalfOnly) {
  nktest::TempDir dir;
  nkbase::fs::seam::InjectedFault fault(2, EIO);
  nkbase::fs::seam::DiskRoom room(3);
  nkbase::fs::seam::ThreadLimit limit(1);
  nkbase::Result<void> made, written;
  // Call 1: the start itself.
  auto worker = nkbase::start_thread([&] {
    made = nkbase::fs::make_directory(dir.join("a"), 0700);                     // call 2
    auto file = nkbase::fs::Fd::open(dir.join("f"), O_WRONLY | O_CREAT, 0644);  // call 3
    if (file) written = nkbase::fs::write_all(file->get(), std::as_bytes(std::span("hello", 5)));
  });
  ASSERT_TRUE(worker);
  worker->join();
  EXPECT_TRUE(nkbase::fs::is_errno(made.error(), EIO));
  EXPECT_TRUE(nkbase::fs::is_errno(written.error(), ENOSPC));
  EXPECT_EQ(nktest::content_of(dir.join("f")), "hel");
  EXPECT_EQ(room.refusals(), 1);

  auto refused = nkbase::start_thread([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EAGAIN);
  EXPECT_EQ(limit.refused(), 1);

  nkbase::Result<void> elsewhere;
  std::thread([&] { elsewhere = nkbase::fs::make_directory(dir.join("b"), 0700); }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(fault.calls(), 5);
}

// A task runs beside the caller, or on the caller's thread when no thread is to be had; either
// way the flush's error reaches wait(), and a task that throws ends alone.
TEST(BackgroundTaskFaults, RunsOnTheCallersThreadWhenNoneCanStart) {
  nktest::TempDir dir;
  auto file = nkbase::fs::Fd::open(dir.join("f"), O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(file);
  const auto caller = std::this_thread::get_id();
  for (long threads : {1, 0}) {
    SCOPED_TRACE(threads);
    {
      nkbase::fs::seam::ThreadLimit limit(threads);
      nkbase::fs::seam::InjectedFault fault(2, EIO);  // call 1: the thread's start
      nkbase::fs::BackgroundSync flush(file->get());
      auto flushed = flush.wait();
      ASSERT_FALSE(flushed);
      EXPECT_TRUE(nkbase::fs::is_errno(flushed.error(), EIO));
      EXPECT_EQ(fault.calls(), 2);
    }
    nkbase::fs::seam::ThreadLimit limit(threads);
    std::thread::id ran_on;
    nkbase::BackgroundTask task([&] {
      ran_on = std::this_thread::get_id();
      throw std::runtime_error("task");
    });
    task.wait();
    EXPECT_TRUE(task.threw());
    EXPECT_EQ(ran_on == caller, threads == 0);
  }
}

// Flushes started while files are still being written go around the seam and report nothing:
// the group's own flush stays the one call that can fail, and a group dropped while one of them
// may still run waits for it.
TEST(SyncGroupFaults, EarlyFlushesLeaveTheReportToTheLastFlush) {
  nktest::TempDir dir;
  for (bool flushed : {true, false}) {
    nkbase::fs::seam::InjectedFault fault(2, EIO);
    {
      auto group = nkbase::fs::SyncGroup::open(dir.path());  // call 1
      ASSERT_TRUE(group);
      for (std::uint64_t i = 0; i < 8; ++i) {
        nktest::write_file(dir.join("f" + std::to_string(i)), std::string(1 << 20, 'x'));
        // Far more than was written: an early flush starts whenever none runs.
        group->written_so_far((i + 1) << 26);
      }
      if (flushed) {
        auto result = group->flush();  // call 2
        ASSERT_FALSE(result);
        EXPECT_TRUE(nkbase::fs::is_errno(result.error(), EIO));
      }
    }
    EXPECT_EQ(fault.calls(), flushed ? 2 : 1);
  }
}

}  // namespace
}  // namespace fs_faults_test
