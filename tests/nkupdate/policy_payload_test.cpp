/*
 * Tests the check that an executable carries the marker of the expected policy, channel and
 * version. VerifyBinaryTest writes chosen bytes to one file and varies where and how the marker
 * appears in it; VerifyPayloadTest builds a whole bundle, damages some of its executables and
 * looks at which error comes back. A mismatch names the offending file, so the error text also
 * shows how far the scan got.
 */
#include "nkupdate/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/bundle_builder.h"
#include "kit/temp_dir.h"

namespace policy_payload_test {
namespace {

const std::string kMarker = nktest::policy_marker("1.4.0");

class VerifyBinaryTest : public ::testing::Test {
 protected:
  // Policy, channel and version are fixed to those of kMarker, so content alone decides the
  // result.
  nkupdate::Result<void> verify(const std::string& content) {
    const std::string file = dir_.join("bin");
    nktest::write_file(file, content);
    return nkupdate::policy::verify_binary(file, "stable-community", "stable", "1.4.0");
  }
  nktest::TempDir dir_;
};

TEST_F(VerifyBinaryTest, FindsTheMarkerAcrossReadBoundaries) {
  constexpr std::size_t kRead = 64 * 1024;
  // Offsets are chosen around multiples of 65536. For example, kRead - kMarker.size() puts the
  // marker's last byte at 65535, one more moves that byte to 65536, and kRead - 1 leaves just the
  // first byte before the boundary.
  struct {
    const char* label;
    std::size_t at;
    std::size_t file_size;
  } cases[] = {
      {"at the very start", 0, 100},
      {"at the very end of one read", kRead - kMarker.size(), kRead},
      {"one byte into the second read", kRead - kMarker.size() + 1, 2 * kRead},
      {"straddling the boundary", kRead - 20, 2 * kRead},
      {"last byte in the second read", kRead - 1, 2 * kRead},
      {"straddling the second boundary", 2 * kRead - 30, 3 * kRead + 7},
      {"at the end of a long file", 5 * kRead + 11 - kMarker.size(), 5 * kRead + 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string content(c.file_size, '\x90');
    // Replacing as many bytes as the marker holds keeps the content at file_size, which matters
    // for the cases that end exactly with the file.
    content.replace(c.at, kMarker.size(), kMarker);
    auto result = verify(content);
    EXPECT_TRUE(result) << result.error().full_text();
  }
}

TEST_F(VerifyBinaryTest, RefusesEverythingButTheExactMarker) {
  const std::string file = dir_.join("bin");
  const std::string expected = "更新组件的发行策略、渠道或版本不匹配：" + file;
  // In the last case 65526 filler bytes and 10 marker bytes fill 65536 exactly, so "!" opens the
  // next block. A search that carries a partial match over must not join the halves around it. The
  // 1.4.0-beta case shows that a version which merely starts with the expected one is refused.
  struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"another version", std::string("x").append(nktest::policy_marker("1.3.9")).append("x")},
      {"a longer version", nktest::policy_marker("1.4.0-beta")},
      {"another channel", nktest::policy_marker("1.4.0", "stable-community", "beta")},
      {"another policy", nktest::policy_marker("1.4.0", "stable-enterprise")},
      {"cut short", kMarker.substr(0, kMarker.size() - 1)},
      {"shorter than the marker", "NKDESK"},
      {"empty", ""},
      {"halves split by a byte across reads",
       std::string(64 * 1024 - 10, 'a') + kMarker.substr(0, 10) + "!" + kMarker.substr(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = verify(c.content);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), expected);
  }
}

class VerifyPayloadTest : public ::testing::Test {
 protected:
  VerifyPayloadTest() { nktest::build_bundle(bundle_, "1.4.0"); }
  std::string executable(const std::string& name) const {
    return bundle_ + "/Contents/MacOS/" + name;
  }
  nktest::TempDir dir_;
  // Has to be declared after dir_, because members are initialised in declaration order and this
  // one uses dir_. The constructor body then builds the bundle at the finished path.
  std::string bundle_ = dir_.join("NkDeskLink.app");
};

TEST_F(VerifyPayloadTest, AcceptsABundleOfTheRelease) {
  auto result = nkupdate::policy::verify_payload(bundle_, "1.4.0");
  EXPECT_TRUE(result) << result.error().full_text();
}

// Two faults are planted, a wrong marker in norvak-desk and a missing nkdesk-updater. Getting the
// first one's error shows that norvak-desk is checked earlier and that the scan ends there.
TEST_F(VerifyPayloadTest, TheFirstFailingExecutableStopsTheScan) {
  nktest::write_file(executable("norvak-desk"), nktest::policy_marker("1.3.9"), 0755);
  ASSERT_EQ(::unlink(executable("nkdesk-updater").c_str()), 0);
  auto result = nkupdate::policy::verify_payload(bundle_, "1.4.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "更新组件的发行策略、渠道或版本不匹配：" + executable("norvak-desk"));
}

TEST_F(VerifyPayloadTest, ChecksEveryExecutable) {
  nktest::write_file(executable("norvak-desk-runtime"), "no marker", 0755);
  auto result = nkupdate::policy::verify_payload(bundle_, "1.4.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "更新组件的发行策略、渠道或版本不匹配：" + executable("norvak-desk-runtime"));
}

TEST_F(VerifyPayloadTest, MissingUpdaterIsTheSystemError) {
  ASSERT_EQ(::unlink(executable("nkdesk-updater").c_str()), 0);
  auto result = nkupdate::policy::verify_payload(bundle_, "1.4.0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "No such file or directory");
}

// The version with build metadata passes the format check, and the error comes from the marker
// comparison, since the bundle was built for plain 1.4.0.
TEST_F(VerifyPayloadTest, VersionIsMatchedAsWritten) {
  // The marker carries the version exactly as the manifest gives it, build metadata included.
  auto result = nkupdate::policy::verify_payload(bundle_, "1.4.0+build.7");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "更新组件的发行策略、渠道或版本不匹配：" + executable("norvak-desk"));
}

TEST_F(VerifyPayloadTest, InvalidVersionFailsBeforeAnyFileIsOpened) {
  // With no bundle at all, an attempt to open a file would fail with the system's error.
  for (const char* version : {"v1.4.0", "1.4", "", "1.4.0.0"}) {
    auto result = nkupdate::policy::verify_payload(dir_.join("missing.app"), version);
    ASSERT_FALSE(result) << version;
    // A leading v, two numbers, an empty string and four numbers all give this one message.
    EXPECT_EQ(result.error().full_text(), "更新版本无效") << version;
  }
}

}  // namespace
}  // namespace policy_payload_test
