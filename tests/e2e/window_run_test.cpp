// The whole program, as a person who double-clicks it sees it, in a process of its own against a
// real release server: the progress window played by the osascript stand-in (or a window that
// fails), and a second start while the first one runs.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/instance_lock.h"
#include "installer/window_scripts.h"
#include "kit/bundle_builder.h"
#include "kit/check_gate.h"
#include "kit/child_process.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/param_names.h"
#include "kit/releases.h"
#include "kit/scoped_env.h"
#include "kit/served_release.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkbase/json.h"
#include "nkbase/process.h"

namespace window_run_test {
namespace {

class WindowRun : public nktest::ServedRelease {
 protected:
  // The whole program with `osascript` as its dialog and window tool, `options` for
  // nk_install_child and `env` added to the environment.
  std::unique_ptr<nktest::SpawnedProcess> start(const std::string& osascript,
                                                const std::string& name = "run",
                                                const std::vector<std::string>& options = {},
                                                const std::vector<std::string>& env = {}) {
    std::vector<std::string> args{target(), server_.origin(), settings_.public_key,
                                  server_.ca_file(), osascript};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> environment{"NKDESK_STANDIN_CONSENT=install",
                                         "NKDESK_DATA_DIR=" + data(),
                                         "NKDESK_STANDIN_PROGRESS_LOG=" + window_log()};
    environment.insert(environment.end(), env.begin(), env.end());
    return std::make_unique<nktest::SpawnedProcess>(
        NK_INSTALL_CHILD_PATH, args, environment,
        nktest::ProgramOutput{.out = dir_.join(name + ".out"), .err = dir_.join(name + ".err")});
  }

  std::string out(const std::string& name = "run") const {
    return nktest::content_of(dir_.join(name + ".out")).value_or("");
  }
  std::string err(const std::string& name = "run") const {
    return nktest::content_of(dir_.join(name + ".err")).value_or("");
  }
  std::string output(const std::string& name = "run") const { return out(name) + err(name); }
  std::string data() const { return dir_.join("data/voz.ovizizoved.are"); }
  std::string window_log() const { return dir_.join("window.log"); }

  // The stand-in, except for the window, which runs `window` (shell text) instead.
  std::string window_doing(const std::string& window) {
    const std::string path = dir_.join("window-osascript");
    nktest::write_script(path, "case \"$1\" in -l) " + window + ";; esac\nexec '" +
                                   nktest::standin_tools().osascript + "' \"$@\"\n");
    return path;
  }

  // Every update the window received, in order.
  std::vector<nkbase::json::Value> updates() const {
    std::vector<nkbase::json::Value> updates;
    std::istringstream lines(nktest::content_of(window_log()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      auto update = nkbase::json::parse(line);
      EXPECT_TRUE(update) << line;
      if (update) updates.push_back(std::move(*update));
    }
    return updates;
  }

  // Waits until the package has been asked for; false when it is not within a minute.
  bool wait_for_download() {
    return nktest::wait_until([&] { return server_.hits(nktest::kPackagePath) > 0; });
  }
};

std::uint64_t regular_files_in(const std::string& dir) {
  std::uint64_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) ++count;
  return count;
}

TEST_F(WindowRun, FollowsThePhasesInOrderWithFiguresThatAddUp) {
  serve(nktest::manifest_of({release_}), keys_);
  auto run = start(nktest::standin_tools().osascript);
  ASSERT_EQ(run->wait(), 0) << output();
  ASSERT_TRUE(nktest::is_sealed_bundle(target(), "1.4.0"));

  std::vector<std::string> phases;
  std::map<std::string, nkbase::json::Value> last;
  std::vector<std::pair<std::uint64_t, bool>> install_steps;
  for (const auto& update : updates()) {
    const auto phase = update["phase"].get<std::string>();
    const auto done = update["done"].get<std::uint64_t>();
    const auto total = update["total"].get<std::uint64_t>();
    SCOPED_TRACE(update.dump());
    if (phases.empty() || phases.back() != phase) {
      phases.push_back(phase);
    } else {
      EXPECT_GE(done, last[phase]["done"].get<std::uint64_t>()) << "went back";
    }
    EXPECT_LE(done, total);
    EXPECT_EQ(update["total"], last.contains(phase) ? last[phase]["total"] : update["total"]);
    if (update["bar"].is_number()) {
      EXPECT_DOUBLE_EQ(update["bar"].get<double>(),
                       static_cast<double>(done) / static_cast<double>(total));
    }
    if (phase == "install") {
      install_steps.emplace_back(done, update["cancel"].get<bool>());
    } else {
      EXPECT_TRUE(update["cancel"].get<bool>());
    }
    last[phase] = update;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"download", "flush", "verify", "unpack", "check",
                                              "install"}));
  EXPECT_EQ(last["download"]["done"], release_.size);
  EXPECT_EQ(last["download"]["total"], release_.size);
  EXPECT_EQ(last["verify"]["done"], release_.size);
  EXPECT_EQ(last["unpack"]["done"], release_.unpacked_size);
  EXPECT_EQ(last["unpack"]["total"], release_.unpacked_size);
  EXPECT_EQ(last["unpack"]["files"], regular_files_in(target()));
  // 取消 goes as the swap begins; the window is closed once the application is in place.
  EXPECT_EQ(install_steps,
            (std::vector<std::pair<std::uint64_t, bool>>{{0, true}, {1, false}, {2, false}}));
}

struct BrokenWindow {
  const char* what;
  std::string window;  // shell text run in place of the window
};

class BrokenWindowRun : public WindowRun, public ::testing::WithParamInterface<BrokenWindow> {};

TEST_P(BrokenWindowRun, TheInstallGoesOnWithoutIt) {
  serve(nktest::manifest_of({release_}), keys_);
  auto run = start(window_doing(GetParam().window));
  EXPECT_EQ(run->wait(), 0) << output();
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.4.0"));
  EXPECT_EQ(installed(), std::vector<std::string>{"NorvakAI助手.app"});
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BrokenWindowRun,
    ::testing::Values(BrokenWindow{"exits at once", "exit 0"},
                      BrokenWindow{"never reads and never ends", "exec sleep 60"},
                      BrokenWindow{"answers nonsense", "yes 取消取消 | head -c 100000; exit 3"}),
    nktest::RowName());

// The first run stalls in its download; the second sees its lock, asks for its window to come to
// the front, and ends at once: no dialog, no request.
TEST_F(WindowRun, ASecondStartWhileTheFirstDownloadsBringsItsWindowForward) {
  const std::string package = nktest::read_file(dir_.join("release.zip"));
  serve(nktest::manifest_of({release_}), keys_);
  server_.on(nktest::kPackagePath, nktest::stall_after(server_, 200, package, package.size() / 2));
  auto first = start(window_doing("echo $$ > '" + dir_.join("window.pid") + "'"), "first");
  ASSERT_TRUE(wait_for_download()) << output("first");

  nktest::RecordingTool second_tools(dir_.join("second-osascript"));
  auto second = start(second_tools.path(), "second");
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(output("second"), "");
  const auto window_pid = nktest::content_of(dir_.join("window.pid")).value_or("?\n");
  EXPECT_EQ(second_tools.calls(),
            (std::vector<std::vector<std::string>>{{"-l", "JavaScript", "-e",
                                                    installer::window_scripts::kBringToFront,
                                                    window_pid.substr(0, window_pid.size() - 1)}}));
  EXPECT_EQ(server_.hits(nktest::kManifestPath), 1);
  EXPECT_EQ(server_.hits(nktest::kPackagePath), 1);
  first->kill();
}

struct CancelRow {
  const char* phase;  // NKDESK_STANDIN_PROGRESS_CANCEL
};

void PrintTo(const CancelRow& row, std::ostream* out) { *out << row.phase; }

// Over an older installation, the window's 取消 pressed at the first update of each phase, while
// the run is held inside that phase (a package that stalls halfway, or the test child's hold):
// the run ends as SIGINT ends it, no signal having been sent.
class CancelInPhase : public WindowRun, public ::testing::WithParamInterface<CancelRow> {
 protected:
  CancelInPhase() {
    nktest::build_bundle(target(), "1.3.0");
    serve(nktest::manifest_of({release_}), keys_);
    std::filesystem::create_directories(data() + ".updates");
  }
  std::string mark() const { return dir_.join("held"); }
};

TEST_P(CancelInPhase, StopsAsSigintDoesLeavingTheOldInstallation) {
  const std::string phase = GetParam().phase;
  std::vector<std::string> options;
  if (phase == "download") {
    server_.on(nktest::kPackagePath,
               nktest::stall_after(server_, 200, nktest::read_file(dir_.join("release.zip")),
                                   release_.size / 2));
    options = {"--read-timeout-ms=600000"};
  } else {
    options = {"--hold=" + phase + ":" + mark()};
  }
  nktest::RecordingTool tools(dir_.join("osascript"),
                              "exec '" + nktest::standin_tools().osascript + "' \"$@\"\n");
  auto run = start(tools.path(), "run", options, {"NKDESK_STANDIN_PROGRESS_CANCEL=" + phase});
  ASSERT_TRUE(nktest::wait_until([&] { return run->finished(); })) << "取消 did not stop the run";

  EXPECT_EQ(run->wait(), 128 + SIGINT) << err();
  EXPECT_EQ(err(), "NorvakAI助手更新：首次安装未完成：安装已中断\n");
  EXPECT_EQ(out(), "");
  for (const auto& call : tools.calls())
    EXPECT_FALSE(call.size() == 4 && call[2] == "--") << "an alert was shown";
  EXPECT_EQ(installed(), std::vector<std::string>{"NorvakAI助手.app"});
  EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.3.0"));
  // Stopped inside the phase: nothing of a later one reached the window.
  const auto seen = updates();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["phase"], phase);
  if (phase != "download") {
    EXPECT_TRUE(nktest::exists(mark() + ".stopped"));
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, CancelInPhase,
                         ::testing::Values(CancelRow{"download"}, CancelRow{"verify"},
                                           CancelRow{"unpack"}, CancelRow{"install"}),
                         [](const auto& info) { return std::string(info.param.phase); });

// The program as built, started while another installer of this user holds the lock at the
// place the program computes: it says nothing, shows no dialog and exits 0.
TEST(InstallerProgramTwice, TheSecondStartShowsNothingAndBringsTheFirstForward) {
  // On macOS the built program shows the real dialog, which no test can answer.
  if (nkupdate::platform::Tools::system().osascript != nktest::standin_tools().osascript)
    GTEST_SKIP() << "the built program runs " << nkupdate::platform::Tools::system().osascript;
  nktest::TempDir dir;
  const nktest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  const std::string lock = installer::default_instance_lock_path();
  nktest::write_file(lock, "0000004242\n");
  auto holder = nktest::start_sleeper_holding(dir.join("sleep"), lock);
  auto exit = nkbase::process::run(
      "/bin/sh",
      {"-c",
       "NKDESK_STANDIN_CONSENT=install NKDESK_STANDIN_FRONT_LOG=\"$1\" \"$0\" 2>&1; "
       "echo \"status=$?\"",
       NK_INSTALLER_PATH, dir.join("front.log")},
      nkbase::process::Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output, "status=0\n");
  EXPECT_EQ(nktest::content_of(dir.join("front.log")), "4242\n");
}

}  // namespace
}  // namespace window_run_test
