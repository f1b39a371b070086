// The command line's own edge: whatever a command throws ends it with status 1.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "nkrelease/command.h"

namespace command_line_test {
namespace {

// Runs the thrower as the callback of a subcommand, through the same run call a real command line
// takes. The argv pointers point into args, so args must not change after they are collected.
int run_throwing(const std::function<void()>& thrower) {
  nkrelease::CommandLine line("nkrelease", "");
  line.add_subcommand("boom", "throws")->callback(thrower);
  std::vector<std::string> args{"nkrelease", "boom"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return line.run(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, AnythingACommandThrowsIsStatusOne) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_throwing([] { throw std::bad_alloc(); }), 1);
  EXPECT_EQ(run_throwing([] { throw std::runtime_error("no thread"); }), 1);
  EXPECT_EQ(run_throwing([] { throw 7; }), 1);
  // Four throws give only three lines of output: CommandFailed adds no text of its own, while the
  // thrown int, having no message, is reported as an unexpected exception.
  EXPECT_EQ(run_throwing([] { throw nkrelease::CommandFailed(); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "nkrelease: std::bad_alloc\nnkrelease: no thread\nnkrelease: unexpected exception\n");
}

}  // namespace
}  // namespace command_line_test
