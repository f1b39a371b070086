#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "kit/test_seed.h"
#include "kit/transactions.h"
#include "nkupdate/transaction.h"

namespace transaction_crash_test {
namespace {

using namespace nkupdate::transaction;
using nkupdate::store::Layout;

// Record number `k` of a sequence: every field that a save may tear differs from its neighbours.
Transaction numbered(const Layout& layout, int k) {
  Transaction r = nktest::valid_transaction(layout);
  r.phase = static_cast<Phase>(k % 9);
  r.error = "step " + std::to_string(k);
  r.pauses = {k % 2 == 0, k % 3 == 0};
  r.release.notes = std::string(static_cast<std::size_t>(k % 7) * 300, 'n');
  return r;
}

int number_of(const Transaction& r) { return std::stoi(r.error.value_or("step -1").substr(5)); }

// A child saves records current+1, current+2, ... announcing each number on a pipe before its
// save starts, and is killed with SIGKILL at a random moment. Whatever the moment, load must
// find the last record whose save completed or the one being saved, never an error.
TEST(TransactionCrash, KilledSaveLeavesTheOldOrTheNewRecord) {
  constexpr int kBatches = 6;
  constexpr int kRounds = 50;  // per batch; a fresh journal per batch keeps loads short
  constexpr int kSavesPerRound = 8;
  const unsigned seed = nktest::test_seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(nktest::seed_trace(seed));
  int cut_rounds = 0;
  int rounds_run = 0;
  // Bounds the test's time on a slow machine (sanitizers make each fork costly).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);

  for (int batch = 0; batch < kBatches; ++batch) {
    nktest::TempDir dir;
    const Layout layout = *Layout::create(dir.join("data"));
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(numbered(layout, k).save(layout));
    const auto save_time = (std::chrono::steady_clock::now() - start) / 5;
    std::uniform_int_distribution<long> delay_us(
        0,
        std::chrono::duration_cast<std::chrono::microseconds>(save_time).count() * kSavesPerRound);
    int current = 4;

    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
      ++rounds_run;
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(pipe_fds[0]);
        for (int k = current + 1; k <= current + kSavesPerRound; ++k) {
          if (::write(pipe_fds[1], &k, sizeof k) != sizeof k) ::_exit(2);
          if (!numbered(layout, k).save(layout)) ::_exit(1);
        }
        for (;;) ::pause();
      }
      ::close(pipe_fds[1]);
      int last = current;
      int k = 0;
      // The kill lands somewhere in the run of saves, counted from the first one's start.
      if (::read(pipe_fds[0], &k, sizeof k) == sizeof k) last = k;
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed to save, status " << status;
      while (::read(pipe_fds[0], &k, sizeof k) == sizeof k) last = k;
      ::close(pipe_fds[0]);

      auto loaded = load(layout);
      ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().full_text();
      ASSERT_TRUE(loaded->has_value()) << "round " << round;
      const int found = number_of(**loaded);
      ASSERT_TRUE(found == last || found == last - 1)
          << "round " << round << ": found " << found << ", last started " << last;
      ASSERT_EQ(**loaded, numbered(layout, found));
      if (found == last - 1) ++cut_rounds;
      current = found;
    }
  }
  // Some kills must have landed inside a save for the test to mean anything.
  EXPECT_GT(cut_rounds, 0);
  std::cout << "[ info ] " << cut_rounds << " of " << rounds_run << " kills interrupted a save\n";
}

}  // namespace
}  // namespace transaction_crash_test
