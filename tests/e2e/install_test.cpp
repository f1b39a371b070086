// The whole plan against a real HTTPS release server: a really signed manifest, a real package
// built from a sealed bundle, and the stand-in tools.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "installer/plan.h"
#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/releases.h"
#include "kit/served_release.h"
#include "kit/sleeper.h"
#include "kit/temp_dir.h"
#include "nkrelease/keys.h"

namespace install_test {
namespace {

using installer::InstallOutcome;
using nktest::kManifestPath;
using nktest::kPackagePath;
using nkupdate::manifest::Manifest;
using nkupdate::manifest::Release;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using InstallPlan = nktest::ServedRelease;

TEST_F(InstallPlan, FirstInstallPlacesTheReleaseAndOpensIt) {
  // The open tool notes what the installation directory held when it was asked.
  nktest::RecordingTool open(dir_.join("open"),
                             "ls -A \"$(dirname \"$1\")\" > '" + dir_.join("seen") + "'\n");
  settings_.tools.open = open.path();
  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::installed) << outcome.error().full_text();
  EXPECT_EQ(server_.hits(kManifestPath), 1);
  EXPECT_EQ(server_.hits(kPackagePath), 1);
  EXPECT_EQ(nktest::mode_of(target()), 0755);
  // The bundle still passes the signature check where it now lies.
  EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.4.0"));
  EXPECT_THAT(open.calls(), ElementsAre(ElementsAre(target())));
  // Opened only once the staging directory was gone.
  EXPECT_EQ(nktest::content_of(dir_.join("seen")), "NorvakAI助手.app\n");
  EXPECT_THAT(installed(), ElementsAre("NorvakAI助手.app"));
}

// Every run with consent removes a dead run's staging directory, whatever its own outcome; one
// that may hold the only copy of a replaced installation waits until a placement succeeds, and
// one whose run is alive (its lock held) is never touched.
TEST_F(InstallPlan, LeftoversOfDeadRunsGoEvenWhenTheRunFails) {
  const std::string dead = apps() + "/.nkdesk-install-dead00";
  const std::string stale = apps() + "/.nkdesk-install-stale0";
  const std::string live = apps() + "/.nkdesk-install-live00";
  std::filesystem::create_directories(dead + "/NkDeskLink.app/Contents");
  nktest::write_file(dead + "/release.zip", "partial");
  for (const auto& leftover : {stale, live}) {
    std::filesystem::create_directories(leftover + "/previous/Contents");
    nktest::write_file(leftover + "/previous/Contents/Info.plist", "old");
  }
  auto holder = nktest::start_sleeper_holding(dir_.join("sleep"), live);

  // Refused before anything is downloaded.
  Manifest internal = nktest::manifest_of({release_});
  internal.channel = "internal";
  ASSERT_EQ(run(internal, keys_).kind(), InstallOutcome::Kind::failed);
  EXPECT_THAT(installed(), ElementsAre(".nkdesk-install-live00", ".nkdesk-install-stale0"));

  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::installed) << outcome.error().full_text();
  EXPECT_THAT(installed(), ElementsAre(".nkdesk-install-live00", "NorvakAI助手.app"));
  EXPECT_EQ(nktest::content_of(live + "/previous/Contents/Info.plist"), "old");
}

TEST_F(InstallPlan, OpenFailingAfterPlacementLeavesTheInstallation) {
  nktest::RecordingTool open(dir_.join("open"), "exit 1\n");
  settings_.tools.open = open.path();
  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
  EXPECT_EQ(outcome.error().full_text(), "应用已安装，请从「应用程序」打开NorvakAI助手");
  EXPECT_TRUE(nktest::is_sealed_bundle(target(), "1.4.0"));
  EXPECT_THAT(installed(), ElementsAre("NorvakAI助手.app"));
}

TEST_F(InstallPlan, EachRefusalEndsTheRunWithItsMessage) {
  struct Case {
    const char* what;
    std::function<void(Manifest&, installer::Settings&)> change;
    const char* message;  // the whole text, or its start for the marker mismatch
    int package_hits;
  } cases[] = {
      {"signed by another key",
       [](Manifest&, installer::Settings& settings) {
         settings.public_key = nkrelease::public_key_text(nkrelease::generate_key_pair());
       },
       "Ed25519 signature does not verify", 0},
      {"internal channel", [](Manifest& m, installer::Settings&) { m.channel = "internal"; },
       "更新清单渠道与此安装包不一致", 0},
      {"expired", [](Manifest& m, installer::Settings&) { m.expires_at = 1; },
       "更新清单过期或协议不兼容", 0},
      {"invalid windows release refuses the whole manifest",
       [](Manifest& m, installer::Settings&) {
         Release bad = nktest::valid_release("win");
         bad.platform = "windows";
         bad.notes = std::string(16001, 'n');
         m.releases.push_back(bad);
       },
       "更新说明过长", 0},
      {"system too old", [](Manifest& m, installer::Settings&) { m.releases[0].min_os = "15.0"; },
       "当前系统没有可安装的正式版本", 0},
      {"package address with a query",
       [](Manifest& m, installer::Settings&) { m.releases[0].url += "?x=1"; },
       "安装包地址不属于正式下载源", 0},
      {"package address climbing out of the releases",
       [this](Manifest& m, installer::Settings&) {
         m.releases[0].url = server_.url("/releases/../private/x.zip");
       },
       "安装包地址不属于正式下载源", 0},
      {"wrong digest",
       [](Manifest& m, installer::Settings&) { m.releases[0].sha256 = std::string(64, 'a'); },
       "更新包校验失败，请重新下载", 1},
      {"other version than the package carries",
       [](Manifest& m, installer::Settings&) { m.releases[0].version = "1.4.1"; },
       "更新组件的发行策略、渠道或版本不匹配：", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.public_key = nkrelease::public_key_text(keys_);
    Manifest manifest = nktest::manifest_of({release_});
    c.change(manifest, settings_);
    int hits_before = server_.hits(kPackagePath);
    auto outcome = run(manifest, keys_);
    ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
    std::string text = outcome.error().full_text();
    // The marker message ends with the staged file's path, which differs from run to run.
    if (std::string_view(c.message).ends_with("：")) text.resize(std::strlen(c.message));
    EXPECT_EQ(text, c.message);
    EXPECT_EQ(server_.hits(kPackagePath) - hits_before, c.package_hits);
    EXPECT_THAT(installed(), IsEmpty());
  }
  EXPECT_EQ(server_.hits("/private/x.zip"), 0);
}

TEST_F(InstallPlan, TamperedBundleFailsTheSignatureCheck) {
  nktest::write_file(dir_.join("bundle/Contents/Resources/app.txt"), "changed\n");
  release_ = nktest::package_release(dir_.join("bundle"), dir_.join("release.zip"), "1.4.0",
                                     server_.url(kPackagePath));
  auto outcome = run();
  ASSERT_EQ(outcome.kind(), InstallOutcome::Kind::failed);
  EXPECT_EQ(outcome.error().full_text(), "应用签名完整性或标识校验失败");
  EXPECT_THAT(installed(), IsEmpty());
}

}  // namespace
}  // namespace install_test
