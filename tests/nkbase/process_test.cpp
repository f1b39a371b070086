#include "nkbase/process.h"

#include <gtest/gtest.h>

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

}  // namespace
