#include "installer/plan.h"

#include <gtest/gtest.h>

#include "kit/fake_tools.h"
#include "kit/matchers.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkbase/process.h"
#include "nkupdate/manifest.h"

namespace plan_test {
namespace {

using installer::InstallOutcome;
using installer::Settings;

class PlanTest : public ::testing::Test {
 protected:
  PlanTest() {
    settings_.target = dir_.join("Applications/NorvakAI助手.app");
    settings_.release_source = R"({"public_origin": "https://127.0.0.1:9"})";
    settings_.public_key = "opePQm+5/aJsatO2V+RYB25SxG3wkls4y6hs4U0Ql9c=";
    settings_.tools = nktest::standin_tools();
    settings_.tools.osascript = dir_.join("osascript");
    nktest::write_script(settings_.tools.osascript, "exit 0\n");
  }
  nktest::TempDir dir_;
  Settings settings_;
};

TEST_F(PlanTest, CancelledDialogCreatesNothing) {
  for (const char* answer : {"exit 1\n", "kill -TERM $$\n"}) {
    nktest::write_script(settings_.tools.osascript, answer);
    auto outcome = installer::run_installer(settings_);
    EXPECT_EQ(outcome.kind(), InstallOutcome::Kind::cancelled) << answer;
    EXPECT_FALSE(nkbase::fs::exists_no_follow(dir_.join("Applications"))) << answer;
  }
}

// The stand-in dialog accepts any script, so only this pins what the real dialog is given.
TEST_F(PlanTest, ConsentDialogGetsExactlyItsScript) {
  nktest::RecordingTool dialog(dir_.join("recording-osascript"), "exit 1\n");
  settings_.tools.osascript = dialog.path();
  EXPECT_EQ(installer::run_installer(settings_).kind(), InstallOutcome::Kind::cancelled);
  const std::vector<std::vector<std::string>> expected{
      {"-e",
       "display dialog \"从官方网站下载并安装NorvakAI助手？\" buttons {\"取消\", \"安装\"} "
       "default button \"安装\" cancel button \"取消\" with title \"安装 NorvakAI助手\""}};
  EXPECT_EQ(dialog.calls(), expected);
}

TEST_F(PlanTest, MissingDialogRunnerFailsWithTheSystemError) {
  settings_.tools.osascript = dir_.join("missing");
  auto outcome = installer::run_installer(settings_);
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
  EXPECT_EQ(outcome.error().full_text(), "No such file or directory");
  EXPECT_FALSE(nkbase::fs::exists_no_follow(dir_.join("Applications")));
}

TEST_F(PlanTest, ConsentCreatesTheInstallationDirectory) {
  (void)installer::run_installer(settings_);
  EXPECT_TRUE(nkbase::fs::exists_no_follow(dir_.join("Applications")));
}

TEST_F(PlanTest, InstallationDirectoryMustBeAbsolute) {
  for (const char* target : {"NorvakAI助手.app", "", "/"}) {
    settings_.target = target;
    auto outcome = installer::run_installer(settings_);
    ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed) << target;
    EXPECT_EQ(outcome.error().full_text(), "安装目录无效") << target;
  }
}

TEST_F(PlanTest, UncreatableInstallationDirectoryIsTheSystemError) {
  nktest::write_file(dir_.join("file"), "");
  settings_.target = dir_.join("file/sub/NorvakAI助手.app");
  auto outcome = installer::run_installer(settings_);
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
  EXPECT_EQ(outcome.error().full_text(), "Not a directory");
}

TEST(ReleaseOrigin, ReadsPublicOriginExactly) {
  struct Case {
    const char* config;
    const char* origin;  // nullptr: fails with `error`
    const char* error;
  } cases[] = {
      {"{\"public_origin\": \"https://a.example/\"}  \n", "https://a.example/", nullptr},
      {"{\"public_origin\": \" https://a.example\"}", " https://a.example", nullptr},
      {"{}", nullptr, "未配置正式更新域名"},
      {"{\"public_origin\": 5}", nullptr, "未配置正式更新域名"},
      {"{\"public_origin\": null}", nullptr, "未配置正式更新域名"},
      {"[\"public_origin\"]", nullptr, "未配置正式更新域名"},
      {"\"https://a.example\"", nullptr, "未配置正式更新域名"},
  };
  for (const auto& c : cases) {
    auto origin = installer::release_origin(c.config);
    if (c.origin != nullptr) {
      ASSERT_TRUE(origin) << c.config;
      EXPECT_EQ(*origin, c.origin);
    } else {
      ASSERT_FALSE(origin) << c.config;
      EXPECT_EQ(origin.error().full_text(), c.error) << c.config;
    }
  }
}

TEST(ReleaseOrigin, JsonErrorsCarryTheReadersMessage) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "parse error"},
      {"{\"public_origin\": \"x\"} trailing", "parse error"},
      {"{", "parse error"},
      {std::string("{\"public_origin\": \"x\"}\0trailing", 31), "NUL byte"},
      {"{\"public_origin\": \"x\", \"public_origin\": \"y\"}", "duplicate member"},
  };
  for (const auto& [config, reason] : cases) {
    auto origin = installer::release_origin(config);
    ASSERT_FALSE(origin) << config;
    EXPECT_NE(origin.error().message().find(reason), std::string::npos) << origin.error().message();
  }
}

TEST(BuiltinReleaseSource, NamesAnOrigin) {
  auto origin = installer::release_origin(Settings::builtin().release_source);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->rfind("https://", 0), 0u);
}

TEST(BuiltinPublicKey, DecodesToAValidKey) {
  EXPECT_THAT(nkupdate::manifest::public_key(Settings::builtin().public_key), nktest::Succeeds());
}

// The built program: a cancelled dialog exits 0 and prints nothing.
TEST(InstallerProgram, CancelExitsZeroSilently) {
  // On macOS the built program shows the real dialog, which no test can answer.
  if (nkupdate::platform::Tools::system().osascript != nktest::standin_tools().osascript)
    GTEST_SKIP() << "the built program runs " << nkupdate::platform::Tools::system().osascript;
  auto exit = nkbase::process::run(
      "/bin/sh",
      {"-c", "NKDESK_STANDIN_CONSENT=cancel \"$0\" 2>&1; echo \"status=$?\"", NK_INSTALLER_PATH},
      nkbase::process::Streams::collect);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->output, "status=0\n");
}

}  // namespace
}  // namespace plan_test
