// The program's failure branch: a real signed release from a local HTTPS server, a recording
// fake dialog tool that looks, from inside the alert, at what the run has left behind.

#include "installer/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kit/allocation_failure.h"
#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/https_server.h"
#include "kit/releases.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkrelease/keys.h"
#include "nkrelease/sign.h"

namespace entry_test {
namespace {

using nkupdate::manifest::Manifest;

constexpr const char* kManifestPath = "/channels/stable.json";
constexpr const char* kPackagePath = "/releases/1.4.0/release.zip";

// One of this process's streams goes to a file for one scope.
class CapturedStream {
 public:
  CapturedStream(int stream, const std::string& path) : stream_(stream), saved_(::dup(stream)) {
    std::fflush(nullptr);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(file, stream_);
    ::close(file);
  }
  ~CapturedStream() {
    std::fflush(nullptr);
    ::dup2(saved_, stream_);
    ::close(saved_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

 private:
  int stream_;
  int saved_;
};

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : keys_(nkrelease::generate_key_pair()) {
    nktest::build_bundle(dir_.join("bundle"));
    release_ = nktest::package_release(dir_.join("bundle"), dir_.join("release.zip"), "1.4.0",
                                       server_.url(kPackagePath));
    settings_.target = apps() + "/NorvakAI助手.app";
    settings_.release_source = "{\"public_origin\": \"" + server_.origin() + "\"}";
    settings_.public_key = nkrelease::public_key_text(keys_);
    settings_.tools = nktest::standin_tools();
    settings_.tools.osascript = dialog_.path();
    settings_.agent = server_.agent_options();

    // The application's lock files, free before the run: the alert must find them free too.
    if (const char* old = std::getenv("NKDESK_DATA_DIR")) old_data_dir_ = old;
    ::setenv("NKDESK_DATA_DIR", data().c_str(), 1);
    EXPECT_TRUE(nkbase::fs::create_directories(data() + ".updates"));
    nktest::write_file(dir_.join("Support/voz.ovizizoved.are.updates/install.lock"), "");
    nktest::write_file(dir_.join("Support/voz.ovizizoved.are.updates/runtime.lock"), "");
  }
  ~EntryTest() override {
    if (old_data_dir_)
      ::setenv("NKDESK_DATA_DIR", old_data_dir_->c_str(), 1);
    else
      ::unsetenv("NKDESK_DATA_DIR");
  }

  std::string apps() const { return dir_.join("Applications"); }
  std::string data() const { return dir_.join("Support/voz.ovizizoved.are"); }

  void serve(const Manifest& manifest) {
    auto document = nkrelease::sign_manifest(manifest, keys_);
    ASSERT_TRUE(document);
    server_.on(kManifestPath, nktest::respond(200, *document));
    server_.on(kPackagePath, nktest::respond(200, nktest::read_file(dir_.join("release.zip"))));
  }

  int run_captured() {
    CapturedStream err(STDERR_FILENO, dir_.join("stderr"));
    CapturedStream out(STDOUT_FILENO, dir_.join("stdout"));
    return installer::run_and_report(settings_);
  }

  // The alert came last, with `alert` as its message and its one line on standard error, and
  // by then the run held nothing: no staging directory, no lock. `installed` is what the
  // installation directory rightly holds then.
  void expect_reported_after_release(const std::string& alert, const std::string& installed = "") {
    EXPECT_EQ(nktest::content_of(dir_.join("stderr")), "NorvakAI助手更新：" + alert + "\n");
    EXPECT_EQ(nktest::content_of(dir_.join("stdout")), "") << "the alert's result was printed";
    const auto calls = dialog_.calls();
    ASSERT_EQ(calls.size(), 2u);  // consent, then the alert
    ASSERT_EQ(calls[1].size(), 4u);
    EXPECT_EQ(calls[1][0], "-e");
    EXPECT_EQ(calls[1][2], "--");
    EXPECT_EQ(calls[1][3], alert);
    EXPECT_EQ(nktest::content_of(dir_.join("at-alert.apps")),
              installed.empty() ? "" : installed + "\n")
        << "left in the installation directory";
    EXPECT_EQ(nktest::content_of(dir_.join("at-alert.locks")), "");
    EXPECT_EQ(nktest::names_in(apps()),
              installed.empty() ? std::vector<std::string>{} : std::vector{installed});
  }

  std::optional<std::string> old_data_dir_;
  nktest::TempDir dir_;
  nktest::HttpsServer server_;
  nkrelease::KeyPair keys_;
  nkupdate::manifest::Release release_;
  installer::Settings settings_;
  // Consent: agrees. Alert ("--" before the message): notes what is in the installation
  // directory and which of the application's locks another process cannot take.
  nktest::RecordingTool dialog_{
      dir_.join("osascript"),
      "[ \"$3\" = \"--\" ] || exit 0\n"
      "ls -A '" +
          apps() + "' > '" + dir_.join("at-alert.apps") +
          "' 2>&1\n"
          ": > '" +
          dir_.join("at-alert.locks") +
          "'\n"
          "for lock in '" +
          data() + ".updates/install.lock' '" + data() +
          ".updates/runtime.lock'; do\n"
          "  perl -MFcntl=:flock -e 'open(my $f, \"<\", $ARGV[0]) or exit 1; "
          "flock($f, LOCK_EX | LOCK_NB) or exit 1' \"$lock\" 2>/dev/null ||\n"
          "    echo \"held: $lock\" >> '" +
          dir_.join("at-alert.locks") +
          "'\n"
          "done\n"
          "echo 'button returned:OK'\n"};
};

TEST_F(EntryTest, FailedRunAlertsOnceEverythingIsReleased) {
  Manifest manifest = nktest::manifest_of({release_});
  manifest.releases[0].sha256 = std::string(64, 'a');
  serve(manifest);
  EXPECT_EQ(run_captured(), 1);
  expect_reported_after_release("首次安装未完成：更新包校验失败，请重新下载");
}

// An allocation that fails while the staging directory holds the downloaded package: the
// exception unwinds the plan, which releases the directory, and the run ends as a failed one.
TEST_F(EntryTest, ExceptionInAStepIsAFailedRunWithEverythingReleased) {
  nktest::AllocationFailure failure;
  serve(nktest::manifest_of({release_}));
  // In the package's check, with its staging directory made and its flush running beside.
  settings_.progress = [&failure](const nkupdate::progress::Report& report) {
    if (report.phase == nkupdate::progress::Phase::verify && report.done == 0) failure.arm();
  };
  EXPECT_EQ(run_captured(), 1);
  EXPECT_TRUE(failure.fired());
  expect_reported_after_release("首次安装未完成：std::bad_alloc");
}

// Over an existing installation the run closes the application and takes its update locks
// before it swaps the bundle; a failure after that still alerts only once both are free again.
TEST_F(EntryTest, FailureAfterTheLocksWereTakenAlertsWithTheLocksFree) {
  nktest::build_bundle(settings_.target, "1.3.0");
  nktest::RecordingTool open(dir_.join("open"), "exit 1\n");
  settings_.tools.open = open.path();
  serve(nktest::manifest_of({release_}));
  EXPECT_EQ(run_captured(), 1);
  EXPECT_EQ(open.calls().size(), 1u);
  expect_reported_after_release("首次安装未完成：应用已安装，请从「应用程序」打开NorvakAI助手",
                                "NorvakAI助手.app");
}

TEST_F(EntryTest, CancelledDialogExitsZeroWithoutAlert) {
  nktest::RecordingTool cancel(dir_.join("cancel"), "exit 1\n");
  settings_.tools.osascript = cancel.path();
  EXPECT_EQ(run_captured(), 0);
  EXPECT_EQ(cancel.calls().size(), 1u);
  EXPECT_EQ(nktest::content_of(dir_.join("stderr")), "");
}

}  // namespace
}  // namespace entry_test
