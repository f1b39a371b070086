// nkrelease verify on a published release directory, driven as a publisher runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "kit/bundle_builder.h"
#include "kit/param_names.h"
#include "kit/release_tool.h"
#include "kit/temp_dir.h"

namespace cli_verify_test {
namespace {

using nktest::nkrelease;
using ::testing::HasSubstr;

constexpr const char* kOrigin = "https://updates.example.com";

// The constructor publishes release 1.4.0, so each test starts from a signed manifest and one
// package. It uses EXPECT because ASSERT cannot return from a constructor; after a failed publish
// the test body still runs.
class VerifyCommand : public ::testing::Test {
 protected:
  VerifyCommand() {
    nktest::build_bundle(dir_.join("B.app"), "1.4.0");
    auto published = nkrelease(
        nktest::publish_args(dir_.join("B.app"), keys_, www(), kOrigin, "norvak-desk-1-4-0"));
    EXPECT_EQ(published.status, 0) << published.err;
  }

  std::string www() const { return dir_.join("www"); }
  std::string package() const { return www() + "/releases/1.4.0/release.zip"; }

  nktest::CommandResult verify(const std::string& public_key_file,
                               const std::string& os_version = "14.0") {
    return nkrelease({"verify", "--release-dir", www(), "--origin", kOrigin, "--public-key",
                      public_key_file, "--os-version", os_version});
  }

  // Must stay ahead of keys_, which is built from it: members are initialised in the order they
  // are declared.
  nktest::TempDir dir_;
  nktest::PublisherKeys keys_{dir_};
};

TEST_F(VerifyCommand, PrintsTheReleaseAMacWouldGet) {
  auto run = verify(keys_.public_key_file, "14.5");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("a Mac with macOS 14.5 (x86_64) gets release norvak-desk-1-4-0\n"
                                 "version: 1.4.0\n"));
  EXPECT_THAT(run.out, HasSubstr("url: " + std::string(kOrigin) + "/releases/1.4.0/release.zip\n"));
}

// The cases share one fixture and run in order, and the byte flipped by the first is never put
// back. The later two still expect an error about stable.json, so they also show that signature
// and system version are checked before the package content. Moving the first case changes what
// the others start from.
TEST_F(VerifyCommand, ReportsTheInstallersMessageForWhatItWouldRefuse) {
  struct Case {
    const char* what;
    std::function<nktest::CommandResult()> run;
    std::function<std::string()> message;
  } cases[] = {
      {"a flipped byte in the package",
       [this] {
         std::fstream file(package(), std::ios::in | std::ios::out | std::ios::binary);
         // Reading moves the position on to 101, so the write has to seek back to 100 to replace
         // the same byte. The XOR flips the lowest bit, for example 0x50 becomes 0x51, so the byte
         // is sure to differ while the file size stays the same.
         file.seekg(100);
         const char byte = static_cast<char>(file.get() ^ 0x01);
         file.seekp(100);
         file.put(byte);
         // The changed byte may still sit in the stream's buffer. The stream's destructor would
         // flush it only after the verify call in the return statement, which would then read the
         // undamaged file.
         file.close();
         return verify(keys_.public_key_file);
       },
       [this] { return package() + ": 更新包校验失败，请重新下载"; }},
      {"the wrong key",
       [this] {
         // A well-formed key pair that did not sign this manifest, so the failure comes from the
         // signature and not from an unreadable key file.
         nktest::PublisherKeys other(dir_, "other");
         return verify(other.public_key_file);
       },
       [this] { return www() + "/channels/stable.json: Ed25519 signature does not verify"; }},
      {"a system too old for every release",
       [this] { return verify(keys_.public_key_file, "13.6"); },
       [this] { return www() + "/channels/stable.json: 当前系统没有可安装的正式版本"; }},
  };
  // Here run is called before message, and an empty run.out shows that no partial result is
  // printed ahead of a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = c.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "nkrelease verify: " + c.message() + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// The rows are defined at file scope, where no fixture exists, so both functions are handed the
// package path instead of capturing it.
struct OtherPackageRow {
  const char* what;
  std::function<void(const std::string& package)> damage;
  std::function<std::string(const std::string& package)> message;
};

// A second release for newer systems beside the first: whatever a given Mac would pick, every
// package the manifest lists is checked.
class VerifyEveryPackage : public VerifyCommand,
                           public ::testing::WithParamInterface<OtherPackageRow> {
 protected:
  // The base constructor has already published 1.4.0 into the same www, so this adds a second
  // entry for systems from 14.2 on.
  VerifyEveryPackage() {
    nktest::build_bundle(dir_.join("C.app"), "1.5.0");
    auto args =
        nktest::publish_args(dir_.join("C.app"), keys_, www(), kOrigin, "norvak-desk-1-5-0");
    args.insert(args.end(), {"--min-os", "14.2"});
    auto published = nkrelease(args);
    EXPECT_EQ(published.status, 0) << published.err;
  }
};

TEST_P(VerifyEveryPackage, RefusesADamagedPackageThatTheAskedMacWouldNotPick) {
  // Passing once before the damage shows that the later failure comes from the damage alone. A
  // 14.5 system gets 1.5.0, while package() names the 1.4.0 file.
  ASSERT_EQ(verify(keys_.public_key_file, "14.5").status, 0);
  GetParam().damage(package());
  auto run = verify(keys_.public_key_file, "14.5");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "nkrelease verify: " + GetParam().message(package()) + "\n");
  EXPECT_EQ(run.out, "");
}

const OtherPackageRow kOtherPackages[] = {
    {"a flipped byte",
     [](const std::string& package) {
       // No explicit close is needed here: the stream is destroyed when the lambda returns, before
       // the test runs verify again.
       std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
       file.seekg(100);
       const char byte = static_cast<char>(file.get() ^ 0x01);
       file.seekp(100);
       file.put(byte);
     },
     [](const std::string& package) { return package + ": 更新包校验失败，请重新下载"; }},
    {"a missing package", [](const std::string& package) { std::filesystem::remove(package); },
     [](const std::string& package) { return package + ": No such file or directory"; }},
};
INSTANTIATE_TEST_SUITE_P(Rows, VerifyEveryPackage, ::testing::ValuesIn(kOtherPackages),
                         nktest::RowName());

TEST_F(VerifyCommand, ShowsWhatEachSystemWouldInstall) {
  nktest::build_bundle(dir_.join("C.app"), "1.5.0");
  auto args = nktest::publish_args(dir_.join("C.app"), keys_, www(), kOrigin, "norvak-desk-1-5-0");
  args.insert(args.end(), {"--min-os", "14.2"});
  ASSERT_EQ(nkrelease(args).status, 0);
  // 14.1 is below the 14.2 minimum of the newer release and falls back to 1.4.0. 14.2 equals the
  // minimum and gets 1.5.0, so the bound is inclusive.
  for (const auto& [os, id] :
       {std::pair{"14.1", "norvak-desk-1-4-0"}, std::pair{"14.2", "norvak-desk-1-5-0"}}) {
    auto run = verify(keys_.public_key_file, os);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(std::string("a Mac with macOS ") + os +
                                   " (x86_64) gets release " + id + "\n"));
    // The count is 2 for both systems, since it does not depend on which release is picked.
    EXPECT_THAT(run.out, HasSubstr("checked 2 packages"));
  }
}

}  // namespace
}  // namespace cli_verify_test
