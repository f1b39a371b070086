// The dialog stand-in answers the consent dialog the way osascript(1) reports a button: the
// result on standard output and status 0, or error -128 on standard error and status 1. Given the
// progress window's script, it notes every update and presses 取消 where it is told to.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "installer/window_scripts.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/temp_dir.h"
#include "nkbase/process.h"

namespace osascript_test {
namespace {

TEST(OsascriptStandIn, ConsentAnswers) {
  struct Case {
    const char* answer;  // NKDESK_STANDIN_CONSENT
    const char* output;  // standard output and error, then the status
  } cases[] = {
      {"install", "button returned:安装\nstatus=0\n"},
      {"cancel", "execution error: User canceled. (-128)\nstatus=1\n"},
      {"anything else", "execution error: User canceled. (-128)\nstatus=1\n"},
  };
  const std::string script =
      "NKDESK_STANDIN_CONSENT=\"$1\" \"$0\" -e 'display dialog \"?\"' 2>&1 </dev/null; "
      "echo status=$?";
  for (const auto& c : cases) {
    auto exit =
        nkbase::process::run("/bin/sh", {"-c", script, nktest::standin_tools().osascript, c.answer},
                             nkbase::process::Streams::collect);
    ASSERT_TRUE(exit) << c.answer;
    EXPECT_EQ(exit->output, c.output) << c.answer;
  }
}

struct WindowCase {
  const char* what;
  const char* cancel;  // NKDESK_STANDIN_PROGRESS_CANCEL
  const char* answer;  // everything on standard output
};

class OsascriptStandInWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(OsascriptStandInWindow, NotesEveryUpdateAndCancelsOnceWhereEnabled) {
  const std::string updates = R"({"phase":"download","cancel":true})"
                              "\n"
                              R"({"phase":"verify","cancel":true})"
                              "\n"
                              R"({"phase":"verify","cancel":true})"
                              "\n"
                              R"({"phase":"install","cancel":false})"
                              "\n";
  nktest::TempDir dir;
  auto exit = nkbase::process::run(
      "/bin/sh",
      {"-c",
       "printf '%s' \"$2\" | NKDESK_STANDIN_PROGRESS_CANCEL=\"$3\" "
       "NKDESK_STANDIN_PROGRESS_LOG=\"$4\" \"$0\" -l JavaScript -e \"$1\"",
       nktest::standin_tools().osascript, installer::window_scripts::kProgressWindow, updates,
       GetParam().cancel, dir.join("log")},
      nkbase::process::Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success);
  EXPECT_EQ(exit->output, GetParam().answer);
  EXPECT_EQ(nktest::content_of(dir.join("log")), updates);
}

INSTANTIATE_TEST_SUITE_P(Phases, OsascriptStandInWindow,
                         ::testing::Values(WindowCase{"no phase", "", ""},
                                           WindowCase{"verify", "verify", "取消\n"},
                                           WindowCase{"install once disabled", "install", ""}),
                         nktest::RowName());

}  // namespace
}  // namespace osascript_test
