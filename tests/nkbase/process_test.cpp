#include "nkbase/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "kit/check_gate.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkbase/stop.h"

namespace process_test {
namespace {

using nkbase::process::run;
using nkbase::process::Streams;

TEST(ProcessRun, SuccessOnlyForNormalExitZero) {
  struct Case {
    const char* script;
    bool success;
  } cases[] = {
      {"exit 0", true},         {"exit 1", false},        {"exit 255", false},
      {"kill -TERM $$", false}, {"kill -KILL $$", false},
  };
  for (const auto& c : cases) {
    auto exit = run("/bin/sh", {"-c", c.script}, Streams::collect);
    ASSERT_TRUE(exit) << c.script;
    EXPECT_EQ(exit->success, c.success) << c.script;
  }
}

TEST(ProcessRun, MissingProgramIsTheSystemError) {
  auto exit = run("/nonexistent/tool", {}, Streams::collect);
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error().message(), "No such file or directory");
}

TEST(ProcessRun, ArgumentsArriveUnchangedOneEach) {
  nktest::TempDir dir;
  const std::string tool = dir.join("echo-args");
  nktest::write_script(tool, "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  auto exit = run(tool, {"-e", "two words", "\"quoted\" 'single'", "back\\slash", "", "$HOME"},
                  Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success);
  EXPECT_EQ(exit->output, "[-e][two words][\"quoted\" 'single'][back\\slash][][$HOME]");
}

TEST(ProcessRun, CollectsOutputButNotErrorAndGivesEmptyInput) {
  auto exit = run("/bin/sh", {"-c", "cat; echo out; echo err >&2"}, Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output, "out\n");
}

TEST(ProcessRun, InheritedStreamsCollectNothing) {
  auto exit = run("/bin/sh", {"-c", "exit 0"}, Streams::inherit);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success);
  EXPECT_EQ(exit->output, "");
}

// The child's output goes nowhere and its errors to this process's standard error; both of
// this process's streams are sent to files for the run.
TEST(ProcessRun, DiscardedOutputNeverReachesThisProcess) {
  nktest::TempDir dir;
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  std::fflush(nullptr);
  for (auto [fd, name] : {std::pair{STDOUT_FILENO, "out"}, std::pair{STDERR_FILENO, "err"}}) {
    const int file = ::open(dir.join(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, fd);
    ::close(file);
  }
  auto exit = run("/bin/sh", {"-c", "read line && exit 3; echo out; echo err >&2"},
                  Streams::discard_output);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success) << "input was not empty";
  EXPECT_EQ(nktest::content_of(dir.join("out")), "");
  EXPECT_EQ(nktest::content_of(dir.join("err")), "err\n");
}

TEST(ProcessRun, EnvironmentEntriesReplaceOrAddVariables) {
  ::setenv("NK_TEST_KEPT", "kept", 1);
  ::setenv("NK_TEST_SWAPPED", "old", 1);
  auto exit = run("/bin/sh",
                  {"-c",
                   "echo \"$NK_TEST_KEPT $NK_TEST_SWAPPED $NK_TEST_ADDED\"; "
                   "env | grep -c '^NK_TEST_SWAPPED='"},
                  Streams::collect, {"NK_TEST_SWAPPED=new", "NK_TEST_ADDED=added"});
  ::unsetenv("NK_TEST_KEPT");
  ::unsetenv("NK_TEST_SWAPPED");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output, "kept new added\n1\n");
}

TEST(ProcessRun, LargeOutputDoesNotDeadlock) {
  auto exit = run("/bin/sh", {"-c", "head -c 1000000 /dev/zero"}, Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output.size(), 1000000u);
}

// What this process ignores or blocks stays here: a tool starts with every signal at its
// default and none blocked, so a shell that signals itself ends by that signal.
TEST(ProcessRun, ChildStartsWithDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);

  for (const char* script : {"kill -PIPE $$; exit 0", "kill -TERM $$; exit 0"}) {
    auto exit = run("/bin/sh", {"-c", script}, Streams::collect);
    ASSERT_TRUE(exit) << script;
    EXPECT_FALSE(exit->success) << script << ": the signal did not end the child";
  }

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
}

// The first MiB is kept; then the pipe closes and the writer, its SIGPIPE at the default, ends.
TEST(ProcessRun, CollectedOutputStopsAtOneMebibyte) {
  auto exit = run("/bin/sh", {"-c", "head -c 3000000 /dev/zero"}, Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output.size(), nkbase::process::kOutputLimit);
  EXPECT_EQ(exit->output.size(), 1u << 20);
  EXPECT_EQ(exit->output, std::string(exit->output.size(), '\0'));
}

// A tool that leaves a process behind holding its output: the runner returns once the tool
// itself has exited, with what it wrote, while the process it left still holds the pipe (it
// marks a file when it lets go).
TEST(ProcessRun, ReturnsOnceTheChildExitsThoughItsPipeStaysOpen) {
  nktest::TempDir dir;
  const std::string let_go = dir.join("let-go");
  auto exit =
      run("/bin/sh", {"-c", "(sleep 20; : > \"$0\") & echo \"$!\"", let_go}, Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success);
  EXPECT_FALSE(nktest::exists(let_go)) << "the runner waited for the process left behind";
  ASSERT_FALSE(exit->output.empty());
  ::kill(static_cast<pid_t>(std::stol(exit->output)), SIGKILL);
}

// A stop asked for on another thread while a tool runs: the tool is ended and reaped, and the
// run fails with the stop's error, whatever the streams and however the tool takes SIGTERM.
struct StopRow {
  std::string what;
  Streams streams;
  // Shell text run after the tool has noted its process id.
  std::string then;
};

void PrintTo(const StopRow& row, std::ostream* out) { *out << row.what; }

class ProcessStop : public ::testing::TestWithParam<StopRow> {
 protected:
  ProcessStop() { nkbase::stop::reset(); }
  ~ProcessStop() override { nkbase::stop::reset(); }
};

TEST_P(ProcessStop, EndsTheRunningToolAndFailsWithTheStop) {
  nktest::TempDir dir;
  const std::string noted = dir.join("pid");
  std::thread asker([&] {
    if (nktest::wait_until([&] { return nktest::exists(noted); })) nkbase::stop::request(0);
  });
  auto exit = run("/bin/sh",
                  {"-c", "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\"; " + GetParam().then, noted},
                  GetParam().streams);
  asker.join();
  ASSERT_FALSE(exit) << "the tool ran to its end";
  EXPECT_TRUE(nkbase::fs::is_errno(exit.error(), ECANCELED)) << exit.error().full_text();
  const auto pid = nktest::content_of(noted);
  ASSERT_TRUE(pid);
  EXPECT_NE(::kill(static_cast<pid_t>(std::stol(*pid)), 0), 0) << "the tool outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Streams, ProcessStop,
                         ::testing::Values(StopRow{"collected", Streams::collect, "exec sleep 60"},
                                           StopRow{"inherited", Streams::inherit, "exec sleep 60"},
                                           StopRow{"output discarded", Streams::discard_output,
                                                   "exec sleep 60"},
                                           StopRow{"deaf to SIGTERM", Streams::inherit,
                                                   "trap '' TERM; while :; do sleep 0.05; done"}),
                         nktest::RowName());

TEST(ProcessRun, NothingStartsOnceAStopWasAskedFor) {
  nktest::TempDir dir;
  nkbase::stop::request(SIGTERM);
  auto exit = run("/bin/sh", {"-c", ": > \"$0\"", dir.join("ran")}, Streams::collect);
  nkbase::stop::reset();
  ASSERT_FALSE(exit);
  EXPECT_TRUE(nkbase::fs::is_errno(exit.error(), ECANCELED));
  EXPECT_FALSE(nktest::exists(dir.join("ran")));
}

}  // namespace
}  // namespace process_test
