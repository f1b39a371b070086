#include "release_contract/bundle_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/temp_dir.h"
#include "nkrelease/seal.h"

namespace code_signature_test {
namespace {

class SignatureTest : public ::testing::Test {
 protected:
  SignatureTest() { nktest::build_bundle(bundle_); }
  std::string in_bundle(const std::string& relative) const { return bundle_ + "/" + relative; }

  nktest::TempDir dir_;
  std::string bundle_ = dir_.join("NkDeskLink.app");
  nkupdate::platform::Tools tools_ = nktest::standin_tools();
};

TEST_F(SignatureTest, SealedBundlePasses) {
  auto result = release_contract::verify_code_signature(bundle_, tools_);
  EXPECT_TRUE(result) << result.error().full_text();
}

TEST_F(SignatureTest, StandInRefusesAnyChangeToTheBundle) {
  struct {
    const char* label;
    std::function<void()> change;
  } cases[] = {
      {"tampered file",
       [&] { nktest::write_file(in_bundle("Contents/Resources/app.txt"), "changed\n"); }},
      {"added file", [&] { nktest::write_file(in_bundle("Contents/Resources/extra"), ""); }},
      {"removed file", [&] { ::unlink(in_bundle("Contents/Info.plist").c_str()); }},
      {"symbolic link", [&] { (void)::symlink("Info.plist", in_bundle("Contents/link").c_str()); }},
      {"wrong identifier", [&] { (void)nkrelease::write_seal(bundle_, "voz.ovizizoved.other"); }},
      {"no seal", [&] { ::unlink(in_bundle(nkrelease::kSealPath).c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nktest::TempDir fresh;
    bundle_ = fresh.join("NkDeskLink.app");
    nktest::build_bundle(bundle_);
    c.change();
    auto result = release_contract::verify_code_signature(bundle_, tools_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "应用签名完整性或标识校验失败");
  }
}

TEST_F(SignatureTest, RunsTheToolWithTheExactArguments) {
  tools_.codesign = dir_.join("codesign");
  const std::string log = dir_.join("args");
  nktest::write_script(tools_.codesign,
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\nexit 0\n");
  ASSERT_TRUE(release_contract::verify_code_signature(bundle_, tools_));
  EXPECT_EQ(nktest::read_file(log),
            "--verify\n--deep\n--strict\n-R\n=identifier "
            "\"voz.ovizizoved.are\"\n" +
                bundle_ + "\n");
}

TEST_F(SignatureTest, ToolFailuresAreReported) {
  tools_.codesign = dir_.join("codesign");
  for (const char* body : {"exit 3\n", "kill -KILL $$\n"}) {
    nktest::write_script(tools_.codesign, body);
    auto result = release_contract::verify_code_signature(bundle_, tools_);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().full_text(), "应用签名完整性或标识校验失败");
  }
  tools_.codesign = dir_.join("missing");
  auto missing = release_contract::verify_code_signature(bundle_, tools_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory");
}

}  // namespace
}  // namespace code_signature_test
