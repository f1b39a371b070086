// The dialog stand-in answers the consent dialog the way osascript(1) reports a button: the
// result on standard output and status 0, or error -128 on standard error and status 1.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kit/fake_tools.h"
#include "nkbase/process.h"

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

}  // namespace
