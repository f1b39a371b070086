#include "nkbase/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <string>

#include "support/file_facts.h"
#include "support/temp_dir.h"

namespace {

using nkupdate::process::run;
using nkupdate::process::Streams;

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
  EXPECT_EQ(exit->output.size(), nkupdate::process::kOutputLimit);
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

}  // namespace
