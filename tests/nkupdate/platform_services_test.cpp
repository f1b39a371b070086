#include "nkupdate/platform.h"

#include <gtest/gtest.h>

#include "kit/fake_tools.h"
#include "kit/temp_dir.h"

namespace platform_services_test {
namespace {

using nkupdate::platform::Tools;

class PlatformTest : public ::testing::Test {
 protected:
  // Writes body as a script and puts its path into one tool slot; a name other than "osascript"
  // replaces sw_vers.
  Tools tools_with(const std::string& name, const std::string& body) {
    Tools tools = nktest::standin_tools();
    std::string path = dir_.join(name);
    nktest::write_script(path, body);
    (name == "osascript" ? tools.osascript : tools.sw_vers) = path;
    return tools;
  }
  nktest::TempDir dir_;
};

TEST_F(PlatformTest, AlertMessageArrivesUnchangedAfterDoubleDash) {
  nktest::RecordingTool osascript(dir_.join("osascript"));
  Tools tools = nktest::standin_tools();
  tools.osascript = osascript.path();
  // The leading -n would read as an option without the "--" before it. Quotes, backslash and
  // newline survive because the message travels as an argument and is not spliced into the script
  // text.
  const std::string message = "-n \"quoted\" back\\slash\nsecond line";
  testing::internal::CaptureStderr();
  nkupdate::platform::report_error(message, tools);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "NorvakAI助手更新：" + message + "\n");
  const std::vector<std::vector<std::string>> expected = {
      {"-e",
       "on run argv\n"
       "display alert \"NorvakAI助手更新未完成\" message (item 1 of argv) as warning\nend run",
       "--", message}};
  EXPECT_EQ(osascript.calls(), expected);
}

TEST_F(PlatformTest, AlertStillWritesTheLineWithoutItsRunner) {
  Tools tools = nktest::standin_tools();
  tools.osascript = dir_.join("missing");
  testing::internal::CaptureStderr();
  nkupdate::platform::report_error("boom", tools);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NorvakAI助手更新：boom\n");
}

TEST_F(PlatformTest, SystemVersion) {
  struct Case {
    const char* script;
    const char* version;  // nullptr: fails with `error`
    const char* error;
  } cases[] = {
      {"echo 14.5", "14.5", nullptr},
      {"printf '  13.6.1 \\t\\n'", "13.6.1", nullptr},
      {"printf '\\342\\200\\20314.5\\343\\200\\200'", "14.5", nullptr},  // U+2003, U+3000
      {"exit 0", "", nullptr},
      {"echo 14.5; exit 3", nullptr, "无法确定系统版本"},
      {"printf '14\\377'", nullptr, "invalid utf-8 sequence at byte 2"},
  };
  for (const auto& c : cases) {
    auto version = nkupdate::platform::system_version(tools_with("sw_vers", c.script));
    if (c.version != nullptr) {
      ASSERT_TRUE(version) << c.script << ": " << version.error().full_text();
      EXPECT_EQ(*version, c.version) << c.script;
    } else {
      ASSERT_FALSE(version) << c.script;
      EXPECT_EQ(version.error().message(), c.error) << c.script;
    }
  }
}

TEST_F(PlatformTest, SystemVersionStartFailureIsTheSystemError) {
  Tools tools = nktest::standin_tools();
  tools.sw_vers = dir_.join("missing");
  auto version = nkupdate::platform::system_version(tools);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "No such file or directory");
}

TEST_F(PlatformTest, SwVersStandInReadsItsEnvironment) {
  ::setenv("NKDESK_STANDIN_OS_VERSION", "13.6.1", 1);
  auto version = nkupdate::platform::system_version(nktest::standin_tools());
  ::unsetenv("NKDESK_STANDIN_OS_VERSION");
  // The variable is process-wide, so it is cleared before the first assertion, which could leave
  // the test early.
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "13.6.1");
  EXPECT_EQ(*nkupdate::platform::system_version(nktest::standin_tools()), "14.5");
}

TEST(Available, RealDirectoryHasSpace) {
  nktest::TempDir dir;
  auto bytes = nkupdate::platform::available(dir.path());
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, 0u);
}

TEST(Available, Failures) {
  // The explicit length of 6 keeps the NUL and the x; built from the bare literal, the string
  // would end at "/tmp", a different path.
  auto nul = nkupdate::platform::available(std::string("/tmp\0x", 6));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "path contains a NUL byte");
  auto missing = nkupdate::platform::available("/nonexistent/dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "无法检查可用空间");
}

}  // namespace
}  // namespace platform_services_test
