// The ps stand-in reports the argv[0] a program was started with, as macOS's lister does, not
// where its file is now.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "installer/shutdown.h"
#include "kit/fake_tools.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkbase/process.h"

namespace ps_start_path_test {
namespace {

using nktest::Sleeper;

// The stand-in's line for `pid`, when it lists the process.
std::optional<std::string> line_for(pid_t pid) {
  auto listed = nkbase::process::run(nktest::standin_tools().ps, {"-axo", "pid=,comm="},
                                     nkbase::process::Streams::collect);
  if (!listed || !listed->success) return std::nullopt;
  std::string_view rest = listed->output;
  while (!rest.empty()) {
    const auto feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed);
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    auto process = installer::parse_process_line(line);
    if (process && process->pid == pid) return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> path_for(pid_t pid) {
  auto line = line_for(pid);
  if (!line) return std::nullopt;
  return installer::parse_process_line(*line)->path;
}

TEST(PsStandIn, PrintsTheIdRightAlignedAndTheStartedPath) {
  nktest::TempDir dir;
  const std::string program = dir.join("NorvakAI助手.app/Contents/MacOS/norvak desk");
  nktest::install_sleep_program(program);
  Sleeper sleeper(program);
  char id[16];
  std::snprintf(id, sizeof id, "%5d", static_cast<int>(sleeper.pid()));
  EXPECT_EQ(line_for(sleeper.pid()), std::string(id) + " " + program);
}

TEST(PsStandIn, ReportsThePathAtStartNotWhereTheFileIsNow) {
  nktest::TempDir dir;
  const std::string program = dir.join("bin/sleep");
  nktest::install_sleep_program(program);

  const std::string link = dir.join("link");
  std::filesystem::create_symlink(program, link);
  Sleeper through_link(link);
  EXPECT_EQ(path_for(through_link.pid()), link);

  // Not joined to the directory it was started from: macOS's lister shows the text as given.
  Sleeper relative("bin/sleep", dir.path());
  EXPECT_EQ(path_for(relative.pid()), "bin/sleep");

  const std::string moving = dir.join("Old.app/Contents/MacOS/app");
  nktest::install_sleep_program(moving);
  Sleeper renamed(moving);
  std::filesystem::rename(dir.join("Old.app"), dir.join("New.app"));
  EXPECT_EQ(path_for(renamed.pid()), moving);
}

TEST(PsStandIn, RefusesOtherArguments) {
  auto listed =
      nkbase::process::run(nktest::standin_tools().ps, {"-ef"}, nkbase::process::Streams::collect);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->success);
  EXPECT_EQ(listed->output, "");
}

}  // namespace
}  // namespace ps_start_path_test
