// The code-signature stand-in ends with the exit statuses codesign(1) gives for the same cases.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/temp_dir.h"
#include "nkbase/process.h"

namespace codesign_test {
namespace {

int status_of(const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>/dev/null; echo $?",
                                    nktest::standin_tools().codesign};
  shell.insert(shell.end(), args.begin(), args.end());
  auto exit = nkbase::process::run("/bin/sh", shell, nkbase::process::Streams::collect);
  return exit ? std::stoi(exit->output) : -1;
}

TEST(CodesignStandIn, ExitStatusesFollowTheRealTool) {
  const std::string requirement = "=identifier \"voz.ovizizoved.are\"";
  struct Case {
    const char* label;
    std::function<void(const std::string& bundle)> arrange;
    int status;
  } cases[] = {
      {"valid seal", [](const std::string&) {}, 0},
      {"changed file",
       [](const std::string& b) { nktest::write_file(b + "/Contents/Resources/app.txt", "x"); }, 1},
      {"valid seal of another identifier",
       [](const std::string& b) { nktest::build_bundle(b, "1.4.0", "voz.ovizizoved.other"); }, 3},
      {"another identifier and a changed file",
       [](const std::string& b) {
         nktest::build_bundle(b, "1.4.0", "voz.ovizizoved.other");
         nktest::write_file(b + "/Contents/Resources/app.txt", "x");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nktest::TempDir dir;
    const std::string bundle = dir.join("NkDeskLink.app");
    nktest::build_bundle(bundle);
    c.arrange(bundle);
    EXPECT_EQ(status_of({"--verify", "--deep", "--strict", "-R", requirement, bundle}), c.status);
  }
}

}  // namespace
}  // namespace codesign_test
