/*
 * Holds Release::validate, the system version parser and the JSON form of Release and Manifest to
 * tables of inputs, each with the whole error text it must give. Form and rules are two steps: a
 * record's parse judges members, types and counts, and validate judges the values of a release.
 * The validate rows therefore change a release in memory, the form cases stop at parse, and the
 * escape test runs both in turn. nktest::valid_release is the base that the rows change and that
 * the good documents must equal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kit/param_names.h"
#include "kit/releases.h"
#include "manifest_records.h"
#include "nkupdate/manifest.h"

namespace manifest_release_test {
namespace {

using nkupdate::manifest::Release;

// The change is a function, so a row can break several rules at once and show which is judged
// first.
struct ValidateRow {
  const char* what;
  std::function<void(Release&)> change;
  const char* error;  // nullptr: valid
};

void PrintTo(const ValidateRow& row, std::ostream* os) { *os << row.what; }

class ReleaseValidate : public ::testing::TestWithParam<ValidateRow> {};

// Each row starts from a fresh valid release. The error is compared whole, so a release that
// breaks two rules must report the one that validate reaches first.
TEST_P(ReleaseValidate, RulesBoundariesAndOrder) {
  const ValidateRow& row = GetParam();
  Release release = nktest::valid_release();
  row.change(release);
  auto valid = release.validate();
  if (row.error == nullptr) {
    EXPECT_TRUE(valid) << valid.error().message();
  } else {
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message(), row.error);
  }
}

// Limits come in pairs, the last value allowed and the first refused: ids of 80 and 81 bytes, size
// 2147483648 (2^31) and one more, unpacked_size 17179869184 (2^34) and one more. Zero is refused
// for both sizes but allowed for min_launcher, and unpacked_size may be below size. A digest of 63
// digits gives the length error, while 10 + 1 + 53 = 64 characters with a 'g' among them pass on
// length and give the decoder's error.
INSTANTIATE_TEST_SUITE_P(Rules, ReleaseValidate, ::testing::ValuesIn(std::vector<ValidateRow>{
      {"unchanged", [](Release&) {}, nullptr},
      {"id of 80 bytes", [](Release& r) { r.id = std::string(80, 'a'); }, nullptr},
      {"id of 81 bytes", [](Release& r) { r.id = std::string(81, 'a'); }, "构建标识无效"},
      {"empty id", [](Release& r) { r.id = ""; }, "构建标识无效"},
      {"id with a dot", [](Release& r) { r.id = "build.1"; }, "构建标识无效"},
      {"id with a space", [](Release& r) { r.id = "build 1"; }, "构建标识无效"},
      {"id with a non-ASCII letter", [](Release& r) { r.id = "buildé"; }, "构建标识无效"},
      {"id of every allowed class", [](Release& r) { r.id = "AZaz09-_"; }, nullptr},
      {"version not semver", [](Release& r) { r.version = "1.0"; },
       "invalid semantic version \"1.0\": expected MAJOR.MINOR.PATCH"},
      {"min_os of four pieces", [](Release& r) { r.min_os = "14.2.1.0"; }, "系统版本无效"},
      {"platform macOS", [](Release& r) { r.platform = "macOS"; }, "平台无效"},
      {"platform Macos", [](Release& r) { r.platform = "Macos"; }, "平台无效"},
      {"arch arm64", [](Release& r) { r.arch = "arm64"; }, "平台无效"},
      {"windows on aarch64",
       [](Release& r) {
         r.platform = "windows";
         r.arch = "aarch64";
       },
       nullptr},
      {"min_launcher 0", [](Release& r) { r.min_launcher = 0; }, nullptr},
      {"min_launcher 2", [](Release& r) { r.min_launcher = 2; }, "启动器版本不支持此更新"},
      {"size 0", [](Release& r) { r.size = 0; }, "更新包大小无效"},
      {"size at maximum", [](Release& r) { r.size = 2147483648ULL; }, nullptr},
      {"size past maximum", [](Release& r) { r.size = 2147483649ULL; }, "更新包大小无效"},
      {"unpacked_size 0", [](Release& r) { r.unpacked_size = 0; }, "更新包大小无效"},
      {"unpacked_size at maximum", [](Release& r) { r.unpacked_size = 17179869184ULL; }, nullptr},
      {"unpacked_size past maximum", [](Release& r) { r.unpacked_size = 17179869185ULL; },
       "更新包大小无效"},
      {"unpacked_size below size", [](Release& r) { r.unpacked_size = 1; }, nullptr},
      {"sha256 of 63 digits", [](Release& r) { r.sha256 = std::string(63, 'a'); }, "更新摘要无效"},
      {"sha256 of 65 digits", [](Release& r) { r.sha256 = std::string(65, 'a'); }, "更新摘要无效"},
      {"sha256 upper and mixed case",
       [](Release& r) { r.sha256 = std::string(32, 'A') + std::string(32, 'f'); }, nullptr},
      {"sha256 with a g",
       [](Release& r) { r.sha256 = std::string(10, 'a') + "g" + std::string(53, 'a'); },
       "invalid hexadecimal character 'g' at index 10"},
      {"sha256 with a non-ASCII byte", [](Release& r) { r.sha256 = "\xe4" + std::string(63, 'a'); },
       "invalid hexadecimal character byte 0xe4 at index 0"},
      {"url http", [](Release& r) { r.url = "http://updates.example.com/r.zip"; },
       "更新地址必须为 HTTPS"},
      {"url with user", [](Release& r) { r.url = "https://u@updates.example.com/r.zip"; },
       "更新地址必须为 HTTPS"},
      {"url with @ in path", [](Release& r) { r.url = "https://updates.example.com/a@b.zip"; },
       "更新地址必须为 HTTPS"},
      {"url with @ in query", [](Release& r) { r.url = "https://updates.example.com/r?a=@"; },
       "更新地址必须为 HTTPS"},
      {"url with empty authority", [](Release& r) { r.url = "https:///r.zip"; },
       "更新地址必须为 HTTPS"},
      {"url with port and query", [](Release& r) { r.url = "https://h.example:8443/r.zip?x=1"; },
       nullptr},
      {"url that is no URI", [](Release& r) { r.url = "https://h.example/a b"; },
       "invalid URI: syntax error at character 19"},
      {"notes of 16000 bytes", [](Release& r) { r.notes = std::string(16000, 'n'); }, nullptr},
      {"notes of 16001 bytes", [](Release& r) { r.notes = std::string(16001, 'n'); },
       "更新说明过长"},
      {"notes of 5334 CJK characters",
       [](Release& r) {
         // Each of these characters takes three bytes in UTF-8, so 5334 of them make 16002 bytes.
         // That is past 16000 although the character count is far below it: the limit counts
         // bytes.
         r.notes.clear();
         for (int i = 0; i < 5334; ++i) r.notes += "说";
       },
       "更新说明过长"},
      {"bad id and bad url: id first",
       [](Release& r) {
         // The url breaks a rule as well, so getting the id's error shows that the id is judged
         // before the url.
         r.id = "";
         r.url = "http://x";
       },
       "构建标识无效"},
      {"bad platform and bad sizes: platform first",
       [](Release& r) {
         // Two breaches at once: the platform is judged before the sizes.
         r.platform = "linux";
         r.size = 0;
       },
       "平台无效"},
      {"bad sha256 and long notes: digest first",
       [](Release& r) {
         r.sha256 = "";
         r.notes = std::string(16001, 'n');
       },
       "更新摘要无效"},
}), nktest::RowName());

TEST(ParseOsVersion, Cases) {
  struct Case {
    const char* text;
    nkupdate::manifest::OsVersion version;
    const char* error;  // nullptr: parses to `version`
  } cases[] = {
      {"14", {14, 0, 0}, nullptr},
      {"14.0", {14, 0, 0}, nullptr},
      {"14.0.0", {14, 0, 0}, nullptr},
      {"14.2", {14, 2, 0}, nullptr},
      {"14.2.1", {14, 2, 1}, nullptr},
      {"+14", {14, 0, 0}, nullptr},
      {"4294967295.0.1", {4294967295u, 0, 1}, nullptr},
      {"14.2.1.0", {}, "系统版本无效"},
      {"14.2.x.0", {}, "invalid digit in integer \"x\""},
      {"14.", {}, "cannot parse an integer from empty text"},
      {"", {}, "cannot parse an integer from empty text"},
      {"14..2", {}, "cannot parse an integer from empty text"},
      {"4294967296", {}, "integer \"4294967296\" too large for 32 bits"},
      {" 14", {}, "invalid digit in integer \" 14\""},
      {"14 ", {}, "invalid digit in integer \"14 \""},
      {"++14", {}, "invalid digit in integer \"++14\""},
      {"+", {}, "invalid digit in integer \"+\""},
      {"-1", {}, "invalid digit in integer \"-1\""},
  };
  for (const auto& c : cases) {
    auto parsed = nkupdate::manifest::parse_os_version(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, c.version) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
  }
}

// Covers parsing alone; validate is not called. The id and size members may swap places, but a
// repeated, absent or unknown member is refused, and the array form needs all 11 values. The JSON
// parser holds an integer past 64 bits as a floating-point value, so 18446744073709551616 (2^64)
// is refused with the words for a fraction or exponent.
TEST(ReleaseJson, FormRules) {
  const auto& record = json_record(std::type_identity<Release>{});
  // All members but id and size, which the cases put in front to swap, drop, repeat or misstate
  // them. The last case depends on the length of this text: 28 characters before it, 250 here and
  // the closing brace make 279, so the stray '{' stands at column 280.
  const std::string members =
      R"("version":"1.0.0","platform":"macos","arch":"x86_64","min_os":"14.0",)"
      R"("min_launcher":1,"unpacked_size":4096,"sha256":")" +
      std::string(64, '0') +
      R"(","url":"https://updates.example.com/releases/build-1.zip","notes":"")";
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads as nktest::valid_release()
  } cases[] = {
      {R"({"size":1024,"id":"build-1",)" + members + "}", nullptr},
      {R"({"id":"build-1","size":1024,)" + members + R"(,"extra":0})",
       "unknown member \"extra\" in Release"},
      {R"({"id":"build-1","size":1024,"size":1024,)" + members + "}", "duplicate member \"size\""},
      {R"({"id":"build-1",)" + members + "}", "missing member \"size\" in Release"},
      {R"({"id":"build-1","size":1.0,)" + members + "}",
       "member \"size\" of Release: expected an unsigned 64-bit integer, got a number with a "
       "fraction or exponent 1.0"},
      {R"({"id":"build-1","size":"5",)" + members + "}",
       "member \"size\" of Release: expected an unsigned 64-bit integer, got string"},
      {R"({"id":"build-1","size":-1,)" + members + "}",
       "member \"size\" of Release: expected an unsigned 64-bit integer, got a negative integer "
       "-1"},
      {R"({"id":"build-1","size":18446744073709551616,)" + members + "}",
       "member \"size\" of Release: expected an unsigned 64-bit integer, got a number with a "
       "fraction or exponent 1.8446744073709552e+19"},
      {R"(["build-1","1.0.0","macos","x86_64","14.0",1,1024,4096,")" + std::string(64, '0') +
           R"(","https://updates.example.com/releases/build-1.zip",""])",
       nullptr},
      {R"(["build-1","1.0.0","macos","x86_64","14.0",1,1024,4096,")" + std::string(64, '0') +
           R"(","https://updates.example.com/releases/build-1.zip"])",
       "Release as an array needs 11 values, got 10"},
      {R"({"id":"build-1","size":1024,)" + members + "}\n\t ", nullptr},
      {R"({"id":"build-1","size":1024,)" + members + "}{}",
       "parse error at line 1, column 280: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
  };
  for (const auto& c : cases) {
    auto read = record.parse(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      // The array form has no names, so comparing the whole release is what shows that each
      // position reached its own member.
      EXPECT_EQ(*read, nktest::valid_release()) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

// The rules judge the decoded text: escapes can neither hide a breach nor make one.
TEST(ReleaseJson, RulesSeeDecodedEscapes) {
  const auto& record = json_record(std::type_identity<Release>{});
  // Pastes both texts in without escaping them, so the backslashes in the cases reach the JSON
  // parser as escapes.
  auto with = [](const std::string& platform, const std::string& url) {
    return R"({"id":"build-1","version":"1.0.0","platform":")" + platform +
           R"(","arch":"x86_64","min_os":"14.0","min_launcher":1,"size":1024,)"
           R"("unpacked_size":4096,"sha256":")" +
           std::string(64, '0') + R"(","url":")" + url + R"(","notes":""})";
  };
  const std::string url = "https://updates.example.com/releases/build-1.zip";
  struct Case {
    const char* label;
    std::string text;
    const char* error;  // nullptr: valid and equal to nktest::valid_release()
  } cases[] = {
      {"escaped letters and slashes",
       with(R"(\u006dac\u006fs)", R"(\u0068ttps:\/\/updates.example.com\/releases\/build-1.zip)"),
       nullptr},
      {"an escape spelling another platform", with(R"(\u004dacos)", url), "平台无效"},
      {"an escape spelling plain HTTP", with("macos", R"(http\u003a//updates.example.com/x.zip)"),
       "更新地址必须为 HTTPS"},
      {"an escaped user part", with("macos", R"(https://u\u0040updates.example.com/x.zip)"),
       "更新地址必须为 HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = record.parse(c.text);
    // An escape is legal JSON, so reading must succeed even for the bad cases; refusing them is
    // left to validate.
    ASSERT_TRUE(read) << read.error().message();
    auto valid = read->validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(valid) << valid.error().message();
      EXPECT_EQ(*read, nktest::valid_release());
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message(), c.error);
    }
  }
}

// Only channel may be left out of the object form, and it then reads as "stable". The array form
// has no names to show which value is absent, so three values are refused where four are expected.
// An expiry of -5 is good form; whether it has passed is judged in verify.
TEST(ManifestJson, ChannelDefaultsAndRequiredMembers) {
  const auto& record = json_record(std::type_identity<nkupdate::manifest::Manifest>{});
  auto without_channel = record.parse(R"({"format":1,"expires_at":-5,"releases":[]})");
  ASSERT_TRUE(without_channel);
  EXPECT_EQ(without_channel->channel, "stable");
  EXPECT_EQ(without_channel->expires_at, -5);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"format":1,"expires_at":1})", "missing member \"releases\" in Manifest"},
      {R"({"expires_at":1,"releases":[]})", "missing member \"format\" in Manifest"},
      {R"({"format":1,"releases":[]})", "missing member \"expires_at\" in Manifest"},
      {R"([1,1,[]])", "Manifest as an array needs 4 values, got 3"},
  };
  for (const auto& c : cases) {
    auto read = record.parse(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace manifest_release_test
