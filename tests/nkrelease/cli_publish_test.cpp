// nkrelease publish, driven as a publisher runs it, against real bundles and release directories.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "installer/steps.h"
#include "kit/bundle_builder.h"
#include "kit/file_facts.h"
#include "kit/matchers.h"
#include "kit/param_names.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"
#include "nkbase/digest.h"

namespace cli_publish_test {
namespace {

using nktest::nkrelease;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kOrigin = "https://updates.example.com";

class PublishCommand : public ::testing::Test {
 protected:
  // The members declared further down are already initialised when this body runs, so bundle_ has
  // its path.
  PublishCommand() { nktest::build_bundle(bundle_, "1.4.0"); }

  // Extra options go after the standard ones, so a test states only what differs from a plain
  // publish.
  nktest::CommandResult publish(const std::string& bundle, const std::string& id,
                                std::vector<std::string> extra = {}) {
    auto args = nktest::publish_args(bundle, keys_, www(), kOrigin, id);
    args.insert(args.end(), extra.begin(), extra.end());
    return nkrelease(args);
  }

  std::string www() const { return dir_.join("www"); }

  // The served manifest as an installer reads it now.
  nkupdate::manifest::Manifest served_manifest() {
    auto manifest = installer::verify_manifest(
        keys_.public_key, nktest::read_file(www() + "/channels/stable.json"), 0);
    EXPECT_TRUE(manifest) << manifest.error().full_text();
    // After a failed check this returns an empty manifest, so callers assert the number of
    // releases before they index into it.
    return manifest.value_or(nkupdate::manifest::Manifest{});
  }

  nktest::TempDir dir_;
  // Needs dir_ to be initialised first, so the order of these members matters.
  nktest::PublisherKeys keys_{dir_};
  // A name with characters outside ASCII, so the tests also cover such paths in arguments, files
  // and messages.
  std::string bundle_ = dir_.join("NorvakAI助手.app");
};

TEST_F(PublishCommand, FirstReleaseWritesPackageThenManifestAndSaysSo) {
  auto run = publish(bundle_, "norvak-desk-1-4-0", {"--notes", "First"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string package = www() + "/releases/1.4.0/release.zip";
  auto manifest = served_manifest();
  ASSERT_EQ(manifest.releases.size(), 1u);
  const auto& release = manifest.releases[0];
  EXPECT_EQ(release.id, "norvak-desk-1-4-0");
  EXPECT_EQ(release.version, "1.4.0");  // read from the bundle's Info.plist
  EXPECT_EQ(release.url, std::string(kOrigin) + "/releases/1.4.0/release.zip");
  EXPECT_EQ(release.notes, "First");
  // Size and digest are taken from the package on disk, so the manifest must describe the very
  // file that will be served.
  EXPECT_EQ(release.size, nktest::read_file(package).size());
  EXPECT_EQ(release.sha256, *nkbase::digest::sha256_file_hex(package));
  // Installers on the oldest supported system get it, and it expires in the default 30 days.
  EXPECT_THAT(installer::select_release(manifest, "14.0", "x86_64"), nktest::Succeeds());
  // Dividing by one second gives whole seconds since the Unix epoch, the unit of expires_at.
  const auto now = std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1);
  // 30 days are 2,592,000 seconds. The clock is read after the publish, so the difference is
  // slightly smaller, and 60 seconds of tolerance cover the time in between.
  EXPECT_NEAR(manifest.expires_at - now, 30 * 86'400, 60);

  EXPECT_EQ(nktest::mode_of(package), 0644u);
  EXPECT_EQ(nktest::mode_of(www() + "/channels/stable.json"), 0644u);
  // An exact listing, so temporary files left beside the package or the manifest would fail the
  // test.
  EXPECT_EQ(nktest::names_in(www() + "/releases/1.4.0"), std::vector<std::string>{"release.zip"});
  EXPECT_EQ(nktest::names_in(www() + "/channels"), std::vector<std::string>{"stable.json"});
  // What it wrote, then the upload order: package first, manifest last.
  EXPECT_THAT(run.out, HasSubstr("wrote " + package));
  // The upload order matters because a manifest served before its package would send installers to
  // a file that is not there yet.
  const auto package_step = run.out.find("1. releases/1.4.0/release.zip");
  const auto manifest_step = run.out.find("2. channels/stable.json");
  EXPECT_NE(package_step, std::string::npos) << run.out;
  EXPECT_LT(package_step, manifest_step) << run.out;
  std::string secret = nktest::read_file(keys_.secret);
  secret.pop_back();
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret)));
}

TEST_F(PublishCommand, SecondReleaseIsAddedAndARepublishReplacesItsIdInPlace) {
  ASSERT_EQ(publish(bundle_, "a-1-4-0").status, 0);
  // Kept in memory because later publishes write to the same path and there would be nothing left
  // to compare with.
  const auto first_package = nktest::read_file(www() + "/releases/1.4.0/release.zip");
  // The same bundle packs to the same bytes: a republish leaves cached packages valid.
  auto again = publish(bundle_, "a-1-4-0");
  ASSERT_EQ(again.status, 0) << again.err;
  // The note about another package at the same path must appear only when the bytes change, as
  // they do further down.
  EXPECT_THAT(again.out, Not(HasSubstr("note:")));
  EXPECT_EQ(nktest::read_file(www() + "/releases/1.4.0/release.zip"), first_package);

  const std::string second = dir_.join("second.app");
  nktest::build_bundle(second, "1.5.0");
  auto added = publish(second, "b-1-5-0", {"--min-os", "14.2"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("added release b-1-5-0"));

  auto manifest = served_manifest();
  ASSERT_EQ(manifest.releases.size(), 2u);
  EXPECT_EQ(manifest.releases[0].id, "a-1-4-0");
  EXPECT_EQ(manifest.releases[1].id, "b-1-5-0");
  EXPECT_EQ(manifest.releases[1].min_os, "14.2");
  // System 14.1 is below the 14.2 that 1.5.0 asks for, so 1.4.0 is chosen. On 14.2 both releases
  // fit and the newer one wins.
  EXPECT_EQ(installer::select_release(manifest, "14.1", "x86_64")->id, "a-1-4-0");
  EXPECT_EQ(installer::select_release(manifest, "14.2", "x86_64")->id, "b-1-5-0");

  // The same id again, from a changed bundle: replaced where it stood, the other kept.
  nktest::write_file(bundle_ + "/Contents/Resources/fix.txt", "fixed\n");
  // The rebuild has to follow the new file: a bundle changed after sealing is refused, as the
  // refusal test below shows.
  nktest::build_bundle(bundle_, "1.4.0");  // sealed again, with the new file
  auto replaced = publish(bundle_, "a-1-4-0", {"--notes", "Fixed"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_THAT(replaced.out, HasSubstr("replaced release a-1-4-0"));
  EXPECT_THAT(replaced.out, HasSubstr("note: another package was already at"));
  auto after = served_manifest();
  ASSERT_EQ(after.releases.size(), 2u);
  EXPECT_EQ(after.releases[0].id, "a-1-4-0");
  EXPECT_EQ(after.releases[0].notes, "Fixed");
  // Comparing with the manifest read earlier shows that the entry was really renewed, and the next
  // check ties it to the new package.
  EXPECT_NE(after.releases[0].sha256, manifest.releases[0].sha256);
  EXPECT_EQ(after.releases[0].sha256,
            *nkbase::digest::sha256_file_hex(www() + "/releases/1.4.0/release.zip"));
  EXPECT_NE(nktest::read_file(www() + "/releases/1.4.0/release.zip"), first_package);
  // The whole entry is compared, so replacing one release must not alter any field of its
  // neighbour.
  EXPECT_EQ(after.releases[1], manifest.releases[1]);
}

TEST_F(PublishCommand, RefusesWhatAnInstallerWouldRefuseAndWritesNothing) {
  struct Case {
    const char* what;
    // Run inside the loop, after the bundle is rebuilt, so a case can damage the bundle here and
    // then return the arguments.
    std::function<std::vector<std::string>()> args;
    std::function<std::string()> message;
  } cases[] = {
      {"a marker that names another version",
       [this] {
         auto args = nktest::publish_args(bundle_, keys_, www(), kOrigin, "x");
         // The bundle was built as 1.4.0, so asking for 1.4.1 makes the version in its executable
         // disagree.
         args.insert(args.end(), {"--version", "1.4.1"});
         return args;
       },
       [this] {
         return bundle_ + ": 更新组件的发行策略、渠道或版本不匹配：" + bundle_ +
                "/Contents/MacOS/norvak-desk";
       }},
      {"a missing bundle",
       [this] { return nktest::publish_args(dir_.join("none.app"), keys_, www(), kOrigin, "x"); },
       [this] { return dir_.join("none.app") + ": No such file or directory"; }},
      {"an Info.plist without a version",
       [this] {
         // Holds CFBundleVersion but no CFBundleShortVersionString, so the command must not fall
         // back to the other key. This edit also breaks the seal, yet the expected message is
         // about the missing version.
         nktest::write_file(bundle_ + "/Contents/Info.plist",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                            "<dict><key>CFBundleVersion</key><string>7</string></dict></plist>\n");
         return nktest::publish_args(bundle_, keys_, www(), kOrigin, "x");
       },
       [this] { return bundle_ + "/Contents/Info.plist: no CFBundleShortVersionString text"; }},
      {"a bundle changed after it was signed",
       [this] {
         // Changed without building again, so the contents no longer match the signature.
         nktest::write_file(bundle_ + "/Contents/Resources/app.txt", "changed\n");
         return nktest::publish_args(bundle_, keys_, www(), kOrigin, "x");
       },
       [this] { return bundle_ + ": 应用签名完整性或标识校验失败"; }},
      {"an id the installer refuses",
       [this] { return nktest::publish_args(bundle_, keys_, www(), kOrigin, "norvak desk"); },
       [] { return std::string(kOrigin) + "/releases/1.4.0/release.zip: 构建标识无效"; }},
      {"an origin outside https",
       [this] {
         return nktest::publish_args(bundle_, keys_, www(), "http://updates.example.com", "x");
       },
       [] {
         // The message starts with the package URL, whose "1.4.0" was read from the bundle.
         return std::string(
             "http://updates.example.com/releases/1.4.0/release.zip: "
             "更新地址必须为 HTTPS");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases may have altered Info.plist or a resource, so each case starts from a freshly
    // sealed 1.4.0.
    nktest::build_bundle(bundle_, "1.4.0");
    auto run = nkrelease(c.args());
    EXPECT_EQ(run.status, 1);
    // The signature tool may explain its refusal first, on the same standard error.
    EXPECT_THAT(run.err, EndsWith("nkrelease publish: " + c.message() + "\n"));
    EXPECT_EQ(run.out, "");
    // No manifest may have been written, and the next line checks the same for the package, which
    // comes first in a successful publish.
    EXPECT_FALSE(nktest::exists(www() + "/channels")) << nktest::names_in(www()).size();
    EXPECT_TRUE(nktest::names_in(www() + "/releases/1.4.0").empty());
  }
}

TEST_F(PublishCommand, RefusesAManifestSignedWithAnotherKey) {
  ASSERT_EQ(publish(bundle_, "a-1-4-0").status, 0);
  const auto before = nktest::read_file(www() + "/channels/stable.json");
  nktest::PublisherKeys other(dir_, "other");
  // Same bundle, origin and id as the accepted publish, so the key is the only difference. The
  // manifest already there has to verify with the given key before it is replaced; otherwise one
  // publisher could overwrite another's releases.
  auto run = nkrelease(nktest::publish_args(bundle_, other, www(), kOrigin, "a-1-4-0"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "nkrelease publish: " + www() +
                         "/channels/stable.json: Ed25519 signature does not verify\n");
  EXPECT_EQ(nktest::read_file(www() + "/channels/stable.json"), before);
}

struct KeyModeRow {
  const char* what;
  // Permission bits given to chmod and repeated in the warning as four octal digits.
  unsigned mode;
  bool warned;
};

// Adds a parameter to the existing fixture through WithParamInterface, because TestWithParam would
// bring in a second ::testing::Test base.
class PublishKeyMode : public PublishCommand, public ::testing::WithParamInterface<KeyModeRow> {};

TEST_P(PublishKeyMode, WarnsWhenOthersCanReadTheSecretKeyAndPublishesAnyway) {
  // Changes the mode of the key that publish() will use, so it has to happen before the command
  // runs.
  ASSERT_EQ(::chmod(keys_.secret.c_str(), GetParam().mode), 0);
  auto run = publish(bundle_, "norvak-desk-1-4-0");
  ASSERT_EQ(run.status, 0) << run.err;
  char mode[8];
  // "%04o" writes 0640 as "0640", which with the closing null takes five of the eight bytes.
  std::snprintf(mode, sizeof mode, "%04o", GetParam().mode);
  const std::string warning = "nkrelease publish: warning: " + keys_.secret +
                              " can be read by other users (mode " + mode + "); chmod 600 it\n";
  // Compares all of standard error, so the owner-only rows also prove that a successful publish
  // prints nothing there.
  EXPECT_EQ(run.err, GetParam().warned ? warning : "");
}

// 0640 opens the key to the group alone and 0604 to others alone, so each kind of access must
// trigger the warning by itself. 0400 is enough for the owner, since publishing only reads the
// key.
const KeyModeRow kKeyModes[] = {
    {"owner only", 0600, false},
    {"owner read only", 0400, false},
    {"group", 0640, true},
    {"others", 0604, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, PublishKeyMode, ::testing::ValuesIn(kKeyModes), nktest::RowName());

TEST(SealCommand, RefusesAMissingBundleInsteadOfMakingOne) {
  nktest::TempDir dir;
  auto run = nkrelease({"seal", "--bundle", dir.join("none.app")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "nkrelease seal: " + dir.join("none.app") + ": No such file or directory\n");
  // A mistyped path must not leave a new, empty bundle behind.
  EXPECT_FALSE(nktest::exists(dir.join("none.app")));
}

}  // namespace
}  // namespace cli_publish_test
