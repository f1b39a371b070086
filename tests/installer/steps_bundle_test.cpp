#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "installer/settings.h"
#include "installer/steps.h"
#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/temp_dir.h"
#include "nkbase/fs.h"

namespace steps_bundle_test {
namespace {

using nktest::mode_of;

class UnpackAndVerifyTest : public ::testing::Test {
 protected:
  UnpackAndVerifyTest() { settings_.tools = nktest::standin_tools(); }

  // Packages a bundle built for `marker_version` and sealed for `identifier`.
  nkupdate::manifest::Release make_package(const std::string& marker_version,
                                           const std::string& identifier) {
    const std::string source = dir_.join("source.app");
    nktest::build_bundle(source, marker_version, identifier);
    return nktest::package_release(source, package_, marker_version);
  }

  nktest::TempDir dir_;
  installer::Settings settings_;
  std::string package_ = dir_.join("release.zip");
  std::string bundle_ = dir_.join("NkDeskLink.app");
};

TEST_F(UnpackAndVerifyTest, VerifiedBundleIsOpenedUpTo0755) {
  auto release = make_package("1.4.0", nktest::kBundleIdentifier);
  auto result = installer::unpack_and_verify(settings_, release, package_, bundle_);
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(mode_of(bundle_), 0755);
  EXPECT_EQ(mode_of(bundle_ + "/Contents/MacOS/norvak-desk"), 0755);
  EXPECT_EQ(mode_of(bundle_ + "/Contents/Info.plist"), 0644);
  EXPECT_FALSE(nkbase::fs::exists_no_follow(package_)) << "nothing reads the package any more";
}

TEST_F(UnpackAndVerifyTest, FailedChecksLeaveTheBundleClosed) {
  struct {
    const char* label;
    const char* marker_version;
    const char* identifier;
    const char* error;
  } cases[] = {
      {"marker of another version", "1.3.9", nktest::kBundleIdentifier, nullptr},
      {"signed for another identifier", "1.4.0", "voz.ovizizoved.other",
       "应用签名完整性或标识校验失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto release = make_package(c.marker_version, c.identifier);
    release.version = "1.4.0";
    auto result = installer::unpack_and_verify(settings_, release, package_, bundle_);
    ASSERT_FALSE(result);
    const std::string expected = c.error != nullptr ? std::string(c.error)
                                                    : "更新组件的发行策略、渠道或版本不匹配：" +
                                                          bundle_ + "/Contents/MacOS/norvak-desk";
    EXPECT_EQ(result.error().full_text(), expected);
    EXPECT_EQ(mode_of(bundle_), 0700);
    EXPECT_FALSE(nkbase::fs::exists_no_follow(package_));
    ASSERT_TRUE(nkbase::fs::remove_tree(bundle_));
    ASSERT_TRUE(nkbase::fs::remove_tree(dir_.join("source.app")));
  }
}

TEST_F(UnpackAndVerifyTest, UnpackFailureRunsNoCheck) {
  auto release = make_package("1.4.0", nktest::kBundleIdentifier);
  release.unpacked_size += 1;
  settings_.tools.codesign = dir_.join("missing-codesign");
  auto result = installer::unpack_and_verify(settings_, release, package_, bundle_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "更新包解压总长度不一致");
  EXPECT_FALSE(nkbase::fs::exists_no_follow(bundle_));
}

}  // namespace
}  // namespace steps_bundle_test
