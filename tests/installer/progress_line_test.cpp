// The progress line of the whole program: drawn on a real pseudo-terminal while the run goes on
// and erased before it ends, so that a failure still leaves exactly its one line; nothing at all
// when standard error is a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "installer/entry.h"
#include "installer/progress_line.h"
#include "kit/file_facts.h"
#include "kit/releases.h"
#include "kit/served_release.h"
#include "kit/temp_dir.h"

extern char** environ;

namespace progress_line_test {
namespace {

using nkupdate::progress::Phase;
using nkupdate::progress::Report;

constexpr std::string_view kErase = "\r\033[K";

struct TerminalCase {
  const char* name;
  bool corrupt;  // the manifest's digest does not match the package
  std::vector<std::string> shown;
  std::string after_erase;
};

class ProgressOnTerminal : public nktest::ServedRelease,
                           public ::testing::WithParamInterface<TerminalCase> {
 protected:
  // Runs the program in a process of its own with standard error on a new pseudo-terminal
  // (standard output on /dev/null) and returns its exit status and everything the terminal
  // received. A real program, not a fork of this one: the server's threads may hold locks that
  // a forked copy would wait on for ever.
  std::pair<int, std::string> run_on_terminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Opened here, before the child starts, so that the terminal has a holder from the start:
    // reads end only once the child and whatever it started have let go of it.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
    std::vector<std::string> args = {NK_INSTALL_CHILD_PATH, settings_.target,
                                     server_.origin(),      settings_.public_key,
                                     server_.ca_file(),     settings_.tools.osascript};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(terminal);
    EXPECT_GT(pid, 0);
    std::string received;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // EIO once the last holder of the terminal's other end has gone.
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), received};
  }
};

TEST_P(ProgressOnTerminal, LineFollowsThePhasesAndIsErasedBeforeTheEnd) {
  auto release = release_;
  if (GetParam().corrupt) release.sha256 = std::string(64, '0');
  serve(nktest::manifest_of({release}), keys_);

  auto [status, received] = run_on_terminal();
  EXPECT_EQ(status, GetParam().corrupt ? 1 : 0) << received;
  const auto erase = received.rfind(kErase);
  ASSERT_NE(erase, std::string::npos) << received;
  const std::string drawn = received.substr(0, erase);
  for (const auto& text : GetParam().shown)
    EXPECT_NE(drawn.find("\r" + text), std::string::npos) << text << " not in " << drawn;
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(received.substr(erase + kErase.size()), GetParam().after_erase);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressOnTerminal,
    ::testing::Values(
        TerminalCase{"Installed", false, {"正在下载", "正在校验", "正在解压", "正在安装"}, ""},
        TerminalCase{"Failed",
                     true,
                     {"正在下载", "正在校验"},
                     "NorvakAI助手更新：首次安装未完成：更新包校验失败，请重新下载\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using ProgressOffTerminal = nktest::ServedRelease;

TEST_F(ProgressOffTerminal, StandardErrorInAFileGetsNothingWhileTheCallbackHearsEveryPhase) {
  serve(nktest::manifest_of({release_}), keys_);
  std::vector<Phase> heard;
  settings_.progress = [&](const Report& report) {
    if (heard.empty() || heard.back() != report.phase) heard.push_back(report.phase);
  };
  const std::string errors = dir_.join("stderr");
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  const int status = installer::run_and_report(settings_);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(nktest::content_of(errors), "");
  EXPECT_EQ(heard, (std::vector<Phase>{Phase::download, Phase::flush, Phase::verify, Phase::unpack,
                                       Phase::check, Phase::install}));
}

struct TextCase {
  const char* name;
  Report report;
  double rate;
  std::string text;
};

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, SaysWhatThePhaseIsDoing) {
  EXPECT_EQ(installer::progress_text(GetParam().report, GetParam().rate), GetParam().text);
}

constexpr std::uint64_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Phases, ProgressText,
    ::testing::Values(TextCase{"DownloadBeforeARateIsKnown",
                               {Phase::download, 0, 512 * kMiB, 0},
                               0,
                               "正在下载 0.0 / 512.0 MiB"},
                      TextCase{"DownloadWithRateAndTimeLeft",
                               {Phase::download, 112 * kMiB, 512 * kMiB, 0},
                               4.0 * kMiB,
                               "正在下载 112.0 / 512.0 MiB，4.0 MiB/s，剩余 1:40"},
                      TextCase{"Verify", {Phase::verify, 1, 4, 0}, 0, "正在校验 25%"},
                      TextCase{"UnpackCountsFiles",
                               {Phase::unpack, 50, 100, 1234},
                               0,
                               "正在解压 已完成 1234 个文件 50%"},
                      TextCase{"Install", {Phase::install, 0, 1, 0}, 0, "正在安装"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace progress_line_test
