// The progress window's side in the installer: what each update says, that 取消 asks the run to
// stop only until the swap begins, that a window which does not read never holds the run up, and
// that the window is gone before the application opens or the alert shows. Real child processes
// (small scripts standing in for the window) and a real release server.

#include "installer/progress_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "installer/entry.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/releases.h"
#include "kit/served_release.h"
#include "kit/temp_dir.h"
#include "nkbase/stop.h"

namespace progress_window_test {
namespace {

using nkupdate::progress::Phase;
using nkupdate::progress::Report;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct LineCase {
  const char* what;
  Report report;
  double rate;
  std::string line;
};

class WindowLine : public ::testing::TestWithParam<LineCase> {};

// Heading and detail are the terminal line's words for the same report.
TEST_P(WindowLine, SaysWhatTheProgressLineSays) {
  EXPECT_EQ(installer::window_line(GetParam().report, GetParam().rate), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Updates, WindowLine,
    ::testing::Values(
        LineCase{
            "download with rate and time left",
            {Phase::download, 112 * kMiB, 512 * kMiB, 0},
            4.0 * kMiB,
            R"({"phase":"download","heading":"正在下载","detail":"112.0 / 512.0 MiB，4.0 MiB/s，)"
            R"(剩余 1:40","bar":0.21875,"cancel":true,"done":117440512,"total":536870912,)"
            R"("files":0})"},
        LineCase{"flush has no measure",
                 {Phase::flush, 0, 1, 0},
                 0,
                 R"({"phase":"flush","heading":"正在校验","detail":"","bar":null,"cancel":true,)"
                 R"("done":0,"total":1,"files":0})"},
        LineCase{"unpack counts files",
                 {Phase::unpack, 50, 100, 1234},
                 0,
                 R"({"phase":"unpack","heading":"正在解压","detail":"已完成 1234 个文件 50%",)"
                 R"("bar":0.5,"cancel":true,"done":50,"total":100,"files":1234})"},
        LineCase{"install before the swap may be cancelled",
                 {Phase::install, 0, 2, 0},
                 0,
                 R"({"phase":"install","heading":"正在安装","detail":"","bar":null,"cancel":true,)"
                 R"("done":0,"total":2,"files":0})"},
        LineCase{"install once the swap has begun may not",
                 {Phase::install, 1, 2, 0},
                 0,
                 R"({"phase":"install","heading":"正在安装","detail":"","bar":null,"cancel":false,)"
                 R"("done":1,"total":2,"files":0})"}),
    nktest::RowName());

// A window that dies or never reads must not end this test process through SIGPIPE either.
class WindowProcess : public ::testing::Test {
 protected:
  WindowProcess() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
    nkbase::stop::reset();
  }
  ~WindowProcess() override {
    nkbase::stop::reset();
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  }

  std::string fake_window(const std::string& body) {
    const std::string path = dir_.join("osascript");
    nktest::write_script(path, body);
    return path;
  }

  nktest::TempDir dir_;
  struct sigaction old_pipe_ {};
};

struct CancelCase {
  const char* what;
  std::vector<Report> reports;
  bool stops;
};

class WindowCancel : public WindowProcess, public ::testing::WithParamInterface<CancelCase> {};

// The window answers 取消 to every update it reads; once it has gone, every answer has been heard.
TEST_P(WindowCancel, AsksTheRunToStopOnlyBeforeTheSwap) {
  auto window = installer::ProgressWindow::open(
      fake_window("while IFS= read -r line; do printf '取消\\n'; done\n"),
      std::chrono::seconds(10));
  ASSERT_TRUE(window);
  for (const auto& report : GetParam().reports) window->show(report);
  window->close();
  EXPECT_EQ(nkbase::stop::requested(), GetParam().stops);
  EXPECT_EQ(nkbase::stop::signal(), GetParam().stops ? SIGINT : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WindowCancel,
    ::testing::Values(CancelCase{"during the download", {{Phase::download, 0, 100, 0}}, true},
                      CancelCase{
                          "while the application is closed", {{Phase::install, 0, 2, 0}}, true},
                      CancelCase{"once the swap has begun", {{Phase::install, 1, 2, 0}}, false}),
    nktest::RowName());

// Every update a new phase, so none is held back for the pace: far more than the pipe holds.
TEST_F(WindowProcess, AWindowThatNeverReadsNeverHoldsTheRunUp) {
  auto window = installer::ProgressWindow::open(fake_window("exec sleep 60\n"),
                                                std::chrono::milliseconds(20));
  ASSERT_TRUE(window);
  const pid_t pid = window->pid();
  for (int i = 0; i < 3000; ++i)
    window->show({i % 2 == 0 ? Phase::download : Phase::verify, 1, 100, 0});
  window->close();
  EXPECT_NE(::kill(pid, 0), 0) << "the window was neither killed nor waited for";
}

struct EndCase {
  const char* what;
  bool corrupt;  // the manifest's digest does not match the package: the alert shows
  int exit;
};

class WindowGone : public nktest::ServedRelease, public ::testing::WithParamInterface<EndCase> {
 protected:
  WindowGone() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~WindowGone() override { ::sigaction(SIGPIPE, &old_pipe_, nullptr); }
  struct sigaction old_pipe_ {};
};

// A window that stays after its input ends; the open tool and the alert note whether it is still
// there when they are called.
TEST_P(WindowGone, BeforeTheApplicationOpensOrTheAlertShows) {
  const std::string note = "kill -0 \"$(cat '" + dir_.join("window.pid") +
                           "')\" 2>/dev/null && echo shown > '" + dir_.join("at-end") +
                           "' || echo gone > '" + dir_.join("at-end") + "'\n";
  nktest::write_script(settings_.tools.osascript, "case \"$1\" in -l) echo $$ > '" +
                                                      dir_.join("window.pid") +
                                                      "'; cat > /dev/null; exec sleep 60;; esac\n"
                                                      "[ \"$3\" = \"--\" ] || exit 0\n" +
                                                      note);
  const std::string open = dir_.join("open");
  nktest::write_script(open, note);
  settings_.tools.open = open;
  settings_.progress_window = true;
  settings_.window_grace = std::chrono::milliseconds(50);
  auto release = release_;
  if (GetParam().corrupt) release.sha256 = std::string(64, '0');
  serve(nktest::manifest_of({release}), keys_);

  EXPECT_EQ(installer::run_and_report(settings_), GetParam().exit);
  EXPECT_TRUE(nktest::exists(dir_.join("window.pid"))) << "no window was shown";
  EXPECT_EQ(nktest::content_of(dir_.join("at-end")), "gone\n");
}

INSTANTIATE_TEST_SUITE_P(Ends, WindowGone,
                         ::testing::Values(EndCase{"installed", false, 0},
                                           EndCase{"failed", true, 1}),
                         nktest::RowName());

}  // namespace
}  // namespace progress_window_test
