// The whole program, as a person who double-clicks it sees it, in a process of its own against a
// real release server: the progress window played by the osascript stand-in (or a window that
// fails), and a second start while the first one runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/instance_lock.h"
#include "installer/window_scripts.h"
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

namespace {

using Clock = std::chrono::steady_clock;

class WindowRun : public nktest::ServedRelease {
 protected:
  // The whole program with `osascript` as its dialog and window tool.
  std::unique_ptr<nktest::SpawnedProcess> start(const std::string& osascript,
                                                const std::string& name = "run") {
    return std::make_unique<nktest::SpawnedProcess>(
        NK_INSTALL_CHILD_PATH,
        std::vector<std::string>{target(), server_.origin(), settings_.public_key,
                                 server_.ca_file(), osascript},
        std::vector<std::string>{"NKDESK_STANDIN_CONSENT=install",
                                 "NKDESK_DATA_DIR=" + dir_.join("data/voz.ovizizoved.are"),
                                 "NKDESK_STANDIN_PROGRESS_LOG=" + window_log()},
        dir_.join(name + ".log"));
  }

  std::string output(const std::string& name = "run") const {
    return nktest::content_of(dir_.join(name + ".log")).value_or("");
  }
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
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (server_.hits(nktest::kPackagePath) == 0) {
      if (Clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
