/*
 * Checks how processes started from given target paths are found and killed, and how a lock file
 * is taken while such a process may hold it. Two parser tests work on plain strings; the other
 * tests share a fixture with a temporary installation directory and start real sleeper programs at
 * chosen paths. A sleeper's stop() gives the signal that ended it: SIGKILL means the code under
 * test killed it, SIGTERM means it lived until the test stopped it. Where the listing itself
 * matters, a script replaces ps through settings_.tools.ps, which must be set before the call
 * under test.
 */
#include "installer/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/child_process.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/matchers.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace shutdown_test {
namespace {

using installer::ListedProcess;
using installer::UptimeClock;
using nktest::FailsWith;
using nktest::Sleeper;
using nktest::Succeeds;
using namespace std::chrono_literals;

// The character straight after the digits must be a space; further blanks are dropped, so "12 \t
// /My App" gives "/My App" while "12\t/a" is rejected.
TEST(ParseProcessLine, ReadsTheIdAndThePath) {
  struct Case {
    const char* label;
    std::string line;
    // nullopt rejects the whole line. An id followed by an empty path is still accepted.
    std::optional<ListedProcess> expected;
  } cases[] = {
      {"right-aligned id", "  412 /A.app/Contents/MacOS/a",
       ListedProcess{412, "/A.app/Contents/MacOS/a"}},
      {"plus sign", "+7 /a", ListedProcess{7, "/a"}},
      {"leading zeros", "007 /a", ListedProcess{7, "/a"}},
      {"blanks before the path dropped, the path's own spaces kept", "12 \t /My App/a b ",
       ListedProcess{12, "/My App/a b "}},
      {"ideographic space before the id", "\u3000 5 /x", ListedProcess{5, "/x"}},
      {"largest process id", "2147483647 /a", ListedProcess{2147483647, "/a"}},
      {"nothing after the space", "12 ", ListedProcess{12, ""}},
      {"tab instead of a space", "12\t/a", std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks only", "   ", std::nullopt},
      {"lone sign", "+ /a", std::nullopt},
      {"negative", "-12 /a", std::nullopt},
      {"two signs", "++12 /a", std::nullopt},
      {"not a number", "12a /a", std::nullopt},
      {"hexadecimal", "0x1f /a", std::nullopt},
      {"zero: kill would signal the installer's own process group", "0 /a", std::nullopt},
      {"fits 32 bits but reads as -1 (every process) in kill", "4294967295 /a", std::nullopt},
      {"one past the largest process id", "2147483648 /a", std::nullopt},
      {"past 32 bits", "4294967296 /a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(installer::parse_process_line(c.line), c.expected);
  }
}

// Only a newline ends a line. A carriage return just before it is dropped, but one inside a path,
// or at the end of an unterminated last line, stays. The invalid byte before id 3 makes that line
// unreadable, while the one in the path of id 4 merely becomes U+FFFD. Unreadable lines are
// skipped without ending the parse.
TEST(ParseProcessList, SplitsLinesAndReplacesInvalidUtf8) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows;
  // joined to the next piece it would read as \xff3.
  const std::string output =
      "  1 /a\r\n"
      "2 /b\rc\n"
      "\xff"
      "3 /c\n"
      "\n"
      "garbage\n"
      "4 /d\xff\n"
      "5 /e\r";
  EXPECT_EQ(installer::parse_process_list(output),
            (std::vector<ListedProcess>{{1, "/a"}, {2, "/b\rc"}, {4, "/d\uFFFD"}, {5, "/e\r"}}));
}

class ShutdownTest : public ::testing::Test {
 protected:
  // All members below are initialised before this body runs, so updates_ is ready for use. The
  // directory must exist because the tests put their lock files in it.
  ShutdownTest() {
    settings_.tools = nktest::standin_tools();
    // A short pause lets the 300 ms deadline below leave room for several tries.
    settings_.retry_pause = 20ms;
    std::filesystem::create_directories(updates_);
  }

  // A descriptor (closed on exec) holding the lock file at `path`.
  static nkbase::fs::Fd hold_lock(const std::string& path) {
    auto fd = nkbase::fs::Fd::open(path, O_RDWR | O_CREAT, 0666);
    // LOCK_NB makes a lock that is already taken fail at once instead of hanging the test.
    if (!fd || ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
      throw std::runtime_error("cannot lock " + path);
    // The lock lasts while this descriptor is open, so the caller has to keep the returned value.
    return std::move(*fd);
  }

  // A fake lister that prints `body`'s output, recording its calls.
  nktest::RecordingTool fake_lister(const std::string& body) {
    nktest::RecordingTool ps(dir_.join("ps"), body);
    // Calls made before this line still use the previous lister, so a test can check both in turn.
    // The script has to outlive the returned recorder, which some tests discard.
    settings_.tools.ps = ps.path();
    return ps;
  }

  // Declared first because the paths below are built from it in declaration order; it is also
  // destroyed last.
  nktest::TempDir dir_;
  std::string apps_ = dir_.join("Applications");
  std::string bundle_ = apps_ + "/NorvakAI助手.app";
  std::string executable_ = bundle_ + "/Contents/MacOS/norvak-desk";
  std::string updates_ = dir_.join("data.updates");
  std::string helper_ = updates_ + "/helper";
  // One directory and one single file: a target covers itself and whatever lies beneath it.
  std::vector<std::string> targets_ = {bundle_, helper_};
  installer::Settings settings_;
};

// Paths are compared by whole components, not as text: "helper2" and "助手.app.old" begin with a
// target's text but are different names, so those processes survive.
TEST_F(ShutdownTest, KillsExactlyTheProcessesStartedFromTheTargets) {
  struct Case {
    std::string path;
    bool killed;
  } cases[] = {
      {executable_, true},
      {bundle_ + "/Contents/MacOS/nkdesk-updater", true},
      {bundle_ + "/Contents/Frameworks/Tool.app/Contents/MacOS/tool", true},
      {helper_, true},
      {apps_ + "/NorvakAI助手.app.old/Contents/MacOS/norvak-desk", false},
      {apps_ + "/NorvakAI助手 2.app/Contents/MacOS/norvak-desk", false},
      {apps_ + "/NorvakAI助手.ap/Contents/MacOS/norvak-desk", false},
      {updates_ + "/helper2", false},
      {updates_ + "/helpers/helper", false},
      {dir_.join("elsewhere/norvak-desk"), false},
  };
  // Kept in the order of cases, so running[i] belongs to cases[i]. They all run before the single
  // call, which has to tell them apart in one pass.
  std::vector<std::unique_ptr<Sleeper>> running;
  for (const auto& c : cases) running.push_back(nktest::start_sleeper(c.path));

  installer::terminate_app_processes(targets_, settings_.tools);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(running[i]->stop(), cases[i].killed ? SIGKILL : SIGTERM);
  }
}

// Started from Finder, the installer has no locale; the lister must still print "助手" as is
// (the real lister escapes such bytes in the C locale).
TEST_F(ShutdownTest, TheApplicationIsFoundWhenTheInstallerHasNoLocale) {
  const char* names[] = {"LANG", "LC_ALL", "LC_CTYPE"};
  // Values are copied because the pointer from getenv may not stay valid once the environment
  // changes.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  auto app = nktest::start_sleeper(executable_);
  installer::terminate_app_processes(targets_, settings_.tools);
  EXPECT_EQ(app->stop(), SIGKILL);

  // The first half shows the outcome with no locale set; this half records the LC_ALL that the
  // lister is actually given.
  auto ps = fake_lister("echo \"$LC_ALL\" > '" + dir_.join("locale") + "'\n");
  installer::terminate_app_processes(targets_, settings_.tools);
  EXPECT_EQ(nktest::content_of(dir_.join("locale")), "en_US.UTF-8\n");
  // The environment belongs to the whole test process, so later tests would otherwise run without
  // it. Variables that were unset before stay unset.
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST_F(ShutdownTest, SymbolicLinksAreJudgedByThePathAProcessWasStartedFrom) {
  // Installed before the links are made, since create_symlink does not create parent directories.
  nktest::install_sleep_program(executable_);
  const std::string outside = dir_.join("outside/tool");
  nktest::install_sleep_program(outside);
  // Started through a link inside the bundle to a program elsewhere: inside the target.
  const std::string link_in_bundle = bundle_ + "/Contents/MacOS/link";
  std::filesystem::create_symlink(outside, link_in_bundle);
  // Started through a link elsewhere to the bundle's program: not inside it.
  const std::string link_outside = dir_.join("shortcut");
  std::filesystem::create_symlink(executable_, link_outside);

  Sleeper through_bundle_link(link_in_bundle);
  Sleeper through_outside_link(link_outside);
  installer::terminate_app_processes(targets_, settings_.tools);

  EXPECT_EQ(through_bundle_link.stop(), SIGKILL);
  EXPECT_EQ(through_outside_link.stop(), SIGTERM);
}

TEST_F(ShutdownTest, ListerLinesAreReadByTheLineRules) {
  // Each line names a fresh sleeper by its id; the path decides only through the line.
  const std::string other = apps_ + "/NorvakAI助手 2.app/Contents/MacOS/x";
  // "{pid}" stands for the sleeper's id, filled in just before the call. With id 512 the row
  // "0{pid}" becomes "0512", which must be read as decimal 512 and not as octal.
  struct Case {
    std::string line;
    bool killed;
  } cases[] = {
      {"{pid} " + executable_, true},
      {"   {pid} " + executable_, true},
      {"+{pid} " + executable_, true},
      {"0{pid} " + executable_, true},
      {"\t{pid}    " + bundle_ + "/Contents/MacOS/with space", true},
      {"{pid} " + executable_ + "\r", true},
      {"{pid} " + bundle_, true},
      {"{pid} " + helper_, true},
      {"{pid} " + apps_ + "//NorvakAI助手.app/./Contents/MacOS/x", true},
      // Judged as listed, component by component; nothing is resolved.
      {"{pid} " + bundle_ + "/../NorvakAI助手 2.app/Contents/MacOS/x", true},
      {"{pid} " + apps_ + "/other/../NorvakAI助手.app/Contents/MacOS/x", false},
      {"{pid} " + other, false},
      {"{pid} " + apps_ + "/NorvakAI助手.app\xff/Contents/MacOS/x", false},
      {"{pid} Applications/NorvakAI助手.app/Contents/MacOS/x", false},
      {"-{pid} " + executable_, false},
      {"{pid}x " + executable_, false},
      {"{pid}\t" + executable_, false},
      {"{pid}", false},
      {"pid={pid} " + executable_, false},
  };
  // The program lies outside both targets, so its real location cannot be the reason for a kill.
  const std::string program = dir_.join("elsewhere/sleep");
  nktest::install_sleep_program(program);
  const std::string listing = dir_.join("listing");
  // The script prints whatever the listing file holds at that moment, so one script serves all
  // rows.
  auto ps = fake_lister("cat '" + listing + "'\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Sleeper sleeper(program);
    std::string line = c.line;
    // 5 is the length of "{pid}". Each row must contain it, or replace would throw on the npos
    // that find returns.
    line.replace(line.find("{pid}"), 5, std::to_string(sleeper.pid()));
    nktest::write_file(listing, line + "\n");
    installer::terminate_app_processes(targets_, settings_.tools);
    EXPECT_EQ(sleeper.stop(), c.killed ? SIGKILL : SIGTERM);
  }
  // One call makes one listing, so the counts match.
  EXPECT_EQ(ps.calls().size(), std::size(cases));
  // The "=" after each keyword gives an empty heading, so ps prints no title line to parse.
  EXPECT_EQ(ps.calls().front(), (std::vector<std::string>{"-axo", "pid=,comm="}));
}

TEST_F(ShutdownTest, TheInstallerNeverSignalsItself) {
  // Listed second, so its death shows that the installer's own id is skipped and the rest of the
  // list is still handled.
  auto sleeper = nktest::start_sleeper(dir_.join("elsewhere/sleep"));
  // The lister's parent is the child below, which lists itself first, inside the bundle.
  fake_lister("echo \"$PPID " + executable_ + "\"\necho \"" + std::to_string(sleeper->pid()) + " " +
              executable_ + "\"\n");
  // Run in a child so that a self-inflicted kill would show up as a failed status instead of
  // ending the test program.
  const int status = nktest::run_in_child([&] {
    installer::terminate_app_processes(targets_, settings_.tools);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sleeper->stop(), SIGKILL);
}

TEST_F(ShutdownTest, WhatTheListerPrintedIsUsedWhateverItsEnd) {
  struct Case {
    const char* label;
    std::optional<std::string> body;  // no lister at all when absent
    bool killed;
  } cases[] = {
      {"lister missing", std::nullopt, false},
      {"non-zero status", "echo \"{pid} {exe}\"\nexit 3\n", true},
      {"killed by a signal", "echo \"{pid} {exe}\"\nkill -KILL $$\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sleeper = nktest::start_sleeper(executable_);
    // Set anew for each row, so the row without a body does not inherit a script from another.
    settings_.tools.ps = dir_.join("missing-ps");
    if (c.body) {
      std::string body = *c.body;
      // The real id and path go in before the script is written. In the last row "$$" is the
      // script's own process, which dies after its line is printed.
      body.replace(body.find("{pid}"), 5, std::to_string(sleeper->pid()));
      body.replace(body.find("{exe}"), 5, executable_);
      nktest::write_script(dir_.join("ps"), body);
      settings_.tools.ps = dir_.join("ps");
    }
    installer::terminate_app_processes(targets_, settings_.tools);
    EXPECT_EQ(sleeper->stop(), c.killed ? SIGKILL : SIGTERM);
  }
}

TEST_F(ShutdownTest, ALockHeldByTheApplicationIsFreedByTheKill) {
  const std::string lock = updates_ + "/install.lock";
  auto app = nktest::start_sleeper_holding(executable_, lock);
  // Proves the lock is really held beforehand; without this the test could pass with no kill
  // needed.
  ASSERT_FALSE(nkupdate::store::lock(lock));

  auto held = installer::lock_with_shutdown(lock, targets_, UptimeClock::now() + 60s, settings_);

  EXPECT_THAT(held, Succeeds());
  EXPECT_EQ(app->stop(), SIGKILL);
}

TEST_F(ShutdownTest, ALockHeldByAnotherProgramEndsInTheMessageAtTheDeadline) {
  const std::string lock = updates_ + "/install.lock";
  // The holder runs outside the targets, so it is left alone and the lock stays taken until the
  // deadline.
  auto other = nktest::start_sleeper_holding(dir_.join("elsewhere/holder"), lock);
  auto app = nktest::start_sleeper(executable_);

  auto held = installer::lock_with_shutdown(lock, targets_, UptimeClock::now() + 300ms, settings_);

  EXPECT_THAT(
      held,
      FailsWith(std::string("无法关闭正在运行的NorvakAI助手: 另一个实例正在运行或处理更新: ") +
                std::strerror(EWOULDBLOCK)));
  // The application is killed even though the lock is not obtained in the end.
  EXPECT_EQ(app->stop(), SIGKILL);
  EXPECT_EQ(other->stop(), SIGTERM);
}

TEST_F(ShutdownTest, APassedDeadlineStillAllowsOneTryAndNoKill) {
  const std::string lock = updates_ + "/runtime.lock";
  auto ps = fake_lister("exit 0\n");
  const auto passed = UptimeClock::now() - 1s;

  // The result is a temporary, gone at the end of this statement. Its lock must go with it, or
  // hold_lock below would throw.
  EXPECT_THAT(installer::lock_with_shutdown(lock, targets_, passed, settings_), Succeeds());

  // flock locks belong to the open file, not the process, so this one blocks another open of the
  // same file within this test too.
  auto other = hold_lock(lock);
  EXPECT_THAT(
      installer::lock_with_shutdown(lock, targets_, passed, settings_),
      FailsWith(std::string("无法关闭正在运行的NorvakAI助手: 另一个实例正在运行或处理更新: ") +
                std::strerror(EWOULDBLOCK)));
  // With no listing made there was nothing to choose a victim from, so an empty record stands for
  // "no kill".
  EXPECT_TRUE(ps.calls().empty());
}

TEST_F(ShutdownTest, ProcessesAreListedAgainBeforeEveryPause) {
  const std::string lock = updates_ + "/install.lock";
  auto holder = nktest::start_sleeper_holding(dir_.join("elsewhere/holder"), lock);
  // From its third run on, the lister names the holder as the application.
  const std::string count = dir_.join("count");
  // Each run adds a line to the count file. Runs 1 and 2 print nothing; run 3 counts 3 lines and
  // names the holder. Listing only once would therefore leave the lock held until the deadline.
  auto ps = fake_lister("echo run >> '" + count + "'\nif [ $(wc -l < '" + count +
                        "') -ge 3 ]; then echo \"" + std::to_string(holder->pid()) + " " +
                        executable_ + "\"; fi\n");

  auto held = installer::lock_with_shutdown(lock, targets_, UptimeClock::now() + 60s, settings_);

  EXPECT_THAT(held, Succeeds());
  EXPECT_EQ(holder->stop(), SIGKILL);
  const auto calls = ps.calls();
  // More than three is allowed, as the killed holder may not have released the lock by the very
  // next try.
  EXPECT_GE(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call, (std::vector<std::string>{"-axo", "pid=,comm="}));
}

}  // namespace
}  // namespace shutdown_test
