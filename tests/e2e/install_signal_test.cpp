// The whole program in a process of its own, over an older installation, sent SIGINT, SIGTERM or
// SIGHUP while it is inside each long phase of a run: it stops there, removes its staging
// directory with everything in it, leaves the old installation as it was, shows no alert,
// writes its one line on standard error and exits with 128 + the signal.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "installer/plan.h"
#include "kit/bundle_builder.h"
#include "kit/check_gate.h"
#include "kit/child_process.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/immutable.h"
#include "kit/lock_holder.h"
#include "kit/param_names.h"
#include "kit/releases.h"
#include "kit/scoped_env.h"
#include "kit/served_release.h"
#include "nkbase/fs.h"
#include "nkbase/stop.h"

namespace install_signal_test {
namespace {

constexpr const char* kTargetName = "NorvakAI助手.app";
constexpr const char* kInterruptedLine = "NorvakAI助手更新：首次安装未完成：安装已中断\n";

enum class Phase { download, digest, unpack, signature, locks, before_swap, swap };

class InstallSignal : public nktest::ServedRelease {
 protected:
  InstallSignal() {
    nktest::build_bundle(target(), "1.3.0");
    serve(nktest::manifest_of({release_}), keys_);
    std::filesystem::create_directories(updates());
  }

  std::string data() const { return dir_.join("data/voz.ovizizoved.are"); }
  std::string updates() const { return data() + ".updates"; }
  std::string mark() const { return dir_.join("held"); }

  // The program with the recording dialog tool, pointed at this release; `options` for the row.
  std::unique_ptr<nktest::SpawnedProcess> start(const std::vector<std::string>& options) {
    std::vector<std::string> args{target(), server_.origin(), settings_.public_key,
                                  server_.ca_file(), dialog_.path()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<nktest::SpawnedProcess>(
        NK_INSTALL_CHILD_PATH, args, std::vector<std::string>{"NKDESK_DATA_DIR=" + data()},
        nktest::ProgramOutput{.out = dir_.join("out"), .err = dir_.join("err")});
  }

  std::string err() const { return nktest::content_of(dir_.join("err")).value_or(""); }

  // The package file of the run's staging directory holds `bytes` bytes.
  bool package_holds(std::uintmax_t bytes) const {
    for (const auto& name : nktest::names_in(apps())) {
      std::error_code ec;
      if (std::filesystem::file_size(apps() + "/" + name + "/release.zip", ec) == bytes)
        return true;
    }
    return false;
  }

  // Waits for the end; -1 when it does not come.
  static int ended(nktest::SpawnedProcess& program) {
    if (!nktest::wait_until([&] { return program.finished(); })) return -1;
    return program.wait();
  }

  // What every interrupted run leaves: the old installation alone, no alert, the one line.
  void expect_interrupted_cleanly(int status, int signal) {
    EXPECT_EQ(status, 128 + signal) << err();
    EXPECT_EQ(err(), kInterruptedLine);
    EXPECT_EQ(nktest::content_of(dir_.join("out")), "");
    // The consent dialog and the progress window ran, no alert ("--" before its message).
    for (const auto& call : dialog_.calls())
      EXPECT_FALSE(call.size() == 4 && call[2] == "--") << "an alert was shown";
    EXPECT_EQ(nktest::names_in(apps()), std::vector<std::string>{kTargetName});
    EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.3.0"));
  }

  // Consents, and records the alert should one come.
  nktest::RecordingTool dialog_{dir_.join("dialog")};
};

struct Row {
  std::string what;
  Phase phase;
  int signal;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class SignalInPhase : public InstallSignal, public ::testing::WithParamInterface<Row> {};

TEST_P(SignalInPhase, StopsCleanlyLeavingTheOldInstallation) {
  const Row& row = GetParam();
  std::vector<std::string> options;
  std::function<bool(pid_t)> inside;
  // Whatever holds the run in its phase, released when the row ends.
  std::optional<nktest::PackageCheckGate> gate;
  std::optional<nktest::LockHolder> holder;
  std::optional<nktest::RecordingTool> lister;
  std::optional<nktest::ImmutableFlag> stuck;
  switch (row.phase) {
    case Phase::download:
      // Half the package, then silence: only the stop ends the transfer.
      server_.on(nktest::kPackagePath,
                 nktest::stall_after(server_, 200, nktest::read_file(dir_.join("release.zip")),
                                     release_.size / 2));
      options = {"--read-timeout-ms=600000"};
      inside = [&](pid_t) { return package_holds(release_.size / 2); };
      break;
    case Phase::digest:
      options = {"--hold=verify:" + mark()};
      inside = [&](pid_t) { return nktest::exists(mark()); };
      break;
    case Phase::unpack:
      options = {"--hold=unpack:" + mark()};
      inside = [&](pid_t) { return nktest::exists(mark()); };
      break;
    case Phase::signature:
      gate.emplace(dir_);
      options = {"--codesign=" + gate->tool()};
      inside = [&](pid_t pid) { return gate->reached(pid); };
      break;
    case Phase::locks:
      holder.emplace(updates() + "/install.lock");
      ASSERT_TRUE(holder->locked());
      lister.emplace(dir_.join("ps"));
      options = {"--ps=" + lister->path()};
      // Listed once before the first try, then again inside the wait.
      inside = [&](pid_t) { return lister->calls().size() >= 2; };
      break;
    case Phase::before_swap:
      options = {"--hold=install:" + mark()};
      inside = [&](pid_t) { return nktest::exists(mark()); };
      break;
    case Phase::swap:
      stuck.emplace(target());
      if (!stuck->held()) GTEST_SKIP() << "this file system cannot make a directory immutable";
      lister.emplace(dir_.join("ps"));
      options = {"--ps=" + lister->path()};
      // The recovery has begun; the swap that follows cannot move the target.
      inside = [&](pid_t) { return lister->calls().size() >= 1; };
      break;
  }

  auto program = start(options);
  ASSERT_TRUE(nktest::wait_until([&] { return inside(program->pid()) || program->finished(); }));
  ASSERT_FALSE(program->finished()) << "ended before the phase: " << err();
  program->send(row.signal);
  const int status = ended(*program);
  if (stuck) stuck->clear();
  expect_interrupted_cleanly(status, row.signal);
}

std::vector<Row> rows() {
  const std::tuple<const char*, Phase> phases[] = {{"download", Phase::download},
                                                   {"digest", Phase::digest},
                                                   {"unpack", Phase::unpack},
                                                   {"signature check", Phase::signature},
                                                   {"wait for the locks", Phase::locks},
                                                   {"before the swap", Phase::before_swap},
                                                   {"swap waiting for the target", Phase::swap}};
  const std::tuple<const char*, int> signals[] = {
      {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  std::vector<Row> all;
  for (const auto& [phase_name, phase] : phases)
    for (const auto& [signal_name, signal] : signals)
      all.push_back({std::string(signal_name) + " in " + phase_name, phase, signal});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, SignalInPhase, ::testing::ValuesIn(rows()), nktest::RowName());

// A second signal once the first has been heard, while the run cleans up, repeats the request
// and nothing more: the cleanup is not cut short, and the status names the first.
TEST_F(InstallSignal, ASecondSignalDoesNotCutTheCleanupShort) {
  auto program = start({"--hold=unpack:" + mark()});
  ASSERT_TRUE(nktest::wait_until([&] { return nktest::exists(mark()) || program->finished(); }));
  ASSERT_FALSE(program->finished()) << err();
  program->send(SIGINT);
  ASSERT_TRUE(nktest::wait_until(
      [&] { return nktest::exists(mark() + ".stopped") || program->finished(); }));
  program->send(SIGTERM);
  expect_interrupted_cleanly(ended(*program), SIGINT);
}

// A cancel in the program's own window asks to stop from another thread, without a signal: the
// run ends as SIGINT ends it, here while it waits for the code-signature tool, which ends too.
TEST_F(InstallSignal, ARequestFromAnotherThreadEndsTheRunAsSigintDoes) {
  nkbase::stop::reset();
  nktest::PackageCheckGate gate(dir_);
  settings_.tools.codesign = gate.tool();
  const nktest::ScopedEnv data_dir("NKDESK_DATA_DIR", data());
  std::thread cancel([&] {
    if (nktest::wait_until([&] { return gate.reached(::getpid()); })) nkbase::stop::request(0);
  });
  const auto outcome = installer::run_installer(settings_);
  cancel.join();
  nkbase::stop::reset();
  ASSERT_EQ(outcome.kind(), installer::InstallOutcome::Kind::interrupted);
  EXPECT_EQ(outcome.signal(), SIGINT);
  EXPECT_EQ(nktest::names_in(apps()), std::vector<std::string>{kTargetName});
  EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.3.0"));
}

}  // namespace
}  // namespace install_signal_test
