#include "nkbase/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manifest_records.h"

namespace json_test {
namespace {

using nkbase::json::Value;
using nkupdate::manifest::Release;

struct Sample {
  std::uint32_t count = 0;
  std::int64_t when = 0;
  std::string name;
};

struct Settings {
  bool automatic = true;
  std::vector<std::string> builds;
  std::optional<std::string> error;
  std::vector<Release> releases;
};

const nkbase::json::Record<Sample>& sample_record() {
  using nkbase::json::member;
  static const nkbase::json::Record<Sample> record(
      "Sample", {member("count", &Sample::count), member("when", &Sample::when),
                 member("name", &Sample::name)});
  return record;
}

// Skips unknown members; every member may be missing; short arrays take defaults.
const nkbase::json::Record<Settings>& settings_record() {
  using nkbase::json::member;
  using nkbase::json::Presence;
  static const nkbase::json::Record<Settings> record(
      "Settings",
      {member("automatic", &Settings::automatic, Presence::optional),
       member("builds", &Settings::builds, Presence::optional),
       member("error", &Settings::error, Presence::optional),
       member("releases", &Settings::releases, Presence::optional)},
      nkbase::json::Unknown::skip, nkbase::json::Positional::trailing_defaults);
  return record;
}

TEST(JsonRecord, StrictRecordCases) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads as {7, -3, "x"}
  } cases[] = {
      {R"({"count":7,"when":-3,"name":"x"})", nullptr},
      {R"( {"name":"x","when":-3,"count":7} )", nullptr},  // any order, whitespace around
      {R"([7,-3,"x"])", nullptr},
      {R"({"count":7,"when":-3,"name":"x","extra":1})", "unknown member \"extra\" in Sample"},
      {R"({"count":7,"when":-3})", "missing member \"name\" in Sample"},
      {R"({"count":7,"count":7,"when":-3,"name":"x"})", "duplicate member \"count\""},
      {R"({"count":7.0,"when":-3,"name":"x"})",
       "member \"count\" of Sample: expected an unsigned 32-bit integer, got a number with a "
       "fraction or exponent 7.0"},
      {R"({"count":1e3,"when":-3,"name":"x"})",
       "member \"count\" of Sample: expected an unsigned 32-bit integer, got a number with a "
       "fraction or exponent 1000.0"},
      {R"({"count":"5","when":-3,"name":"x"})",
       "member \"count\" of Sample: expected an unsigned 32-bit integer, got string"},
      {R"({"count":-1,"when":-3,"name":"x"})",
       "member \"count\" of Sample: expected an unsigned 32-bit integer, got a negative integer "
       "-1"},
      {R"({"count":4294967296,"when":-3,"name":"x"})",
       "member \"count\" of Sample: expected an unsigned 32-bit integer, got a non-negative "
       "integer 4294967296"},
      {R"({"count":7,"when":9223372036854775808,"name":"x"})",
       "member \"when\" of Sample: expected a signed 64-bit integer, got a non-negative integer "
       "9223372036854775808"},
      {R"({"count":7,"when":-3,"name":null})",
       "member \"name\" of Sample: expected a string, got null"},
      {R"([7,-3])", "Sample as an array needs 3 values, got 2"},
      {R"([7,-3,"x",1])", "Sample as an array needs 3 values, got 4"},
      {R"("x")", "expected Sample as an object or array, got string"},
      {R"({"count":7,"when":-3,"name":"x"} x)",
       "parse error at line 1, column 34: syntax error while parsing value - invalid literal; "
       "last read: '\"x\"} x'; expected end of input"},
      {"{\"count\":7,\n\"when\":-3,\n \"name\":\"x\",}",
       "parse error at line 3, column 13: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
  };
  for (const auto& c : cases) {
    auto read = sample_record().parse(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(read->count, 7u);
      EXPECT_EQ(read->when, -3);
      EXPECT_EQ(read->name, "x");
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

TEST(JsonRecord, MinusZeroIsZeroForAnUnsignedMember) {
  auto read = sample_record().parse(R"({"count":-0,"when":-0,"name":""})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->count, 0u);
}

TEST(JsonRecord, LenientRecordSkipsUnknownButNestedReleaseStaysStrict) {
  auto read = settings_record().parse(R"({"future":{"a":[1,2]},"builds":["b1"],"error":null})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->automatic);
  EXPECT_EQ(read->builds, std::vector<std::string>{"b1"});
  EXPECT_FALSE(read->error);

  auto short_array = settings_record().parse(R"([false])");
  ASSERT_TRUE(short_array);
  EXPECT_FALSE(short_array->automatic);
  EXPECT_TRUE(short_array->builds.empty());

  auto twice = settings_record().parse(R"({"future":1,"future":2})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate member \"future\"");

  auto nested = settings_record().parse(R"({"releases":[{"id":"a","extra":1}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(),
            "member \"releases\" of Settings: element 0: unknown member \"extra\" in Release");

  auto bad_element = settings_record().parse(R"({"builds":["a",1]})");
  ASSERT_FALSE(bad_element);
  EXPECT_EQ(bad_element.error().message(),
            "member \"builds\" of Settings: element 1: expected a string, got a non-negative "
            "integer 1");
}

Release sample_release() {
  return Release{"build-1",
                 "1.2.3-rc.1+b",
                 "macos",
                 "x86_64",
                 "14.2",
                 1,
                 42,
                 4294967296,
                 std::string(64, 'a'),
                 "https://example.com/releases/a.zip",
                 "新版本\n\"quoted\"\t\\ \x01"};
}

TEST(JsonRecord, ReleaseWrittenInTableOrderBothForms) {
  const auto& record = json_record(std::type_identity<Release>{});
  Value value = record.write(sample_release());
  const std::string digest(64, 'a');
  EXPECT_EQ(
      *nkbase::json::compact(value),
      R"({"id":"build-1","version":"1.2.3-rc.1+b","platform":"macos","arch":"x86_64",)"
      R"("min_os":"14.2","min_launcher":1,"size":42,"unpacked_size":4294967296,"sha256":")" +
          digest +
          R"(","url":"https://example.com/releases/a.zip","notes":"新版本\n\"quoted\"\t\\ \u0001"})");
  EXPECT_EQ(*nkbase::json::pretty(value),
            "{\n  \"id\": \"build-1\",\n  \"version\": \"1.2.3-rc.1+b\",\n  \"platform\": "
            "\"macos\",\n  \"arch\": \"x86_64\",\n  \"min_os\": \"14.2\",\n  \"min_launcher\": "
            "1,\n  \"size\": 42,\n  \"unpacked_size\": 4294967296,\n  \"sha256\": \"" +
                digest +
                "\",\n  \"url\": \"https://example.com/releases/a.zip\",\n  \"notes\": "
                "\"新版本\\n\\\"quoted\\\"\\t\\\\ \\u0001\"\n}");
  auto back = record.parse(*nkbase::json::pretty(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_release());
}

TEST(JsonRecord, WriterRefusesTextThatIsNotUtf8) {
  Release release = sample_release();
  release.notes = "\xff";
  auto text = nkbase::json::compact(json_record(std::type_identity<Release>{}).write(release));
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message().find("invalid UTF-8 byte"), std::string::npos);
}

// Text is UTF-8 and escapes stand for Unicode scalar values: a record never carries bytes that
// a UTF-8 reader of the same document would see differently.
TEST(JsonParse, StringsMustBeUtf8WithoutLoneSurrogates) {
  const struct {
    const char* label;
    std::string document;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"stray byte", "[\"a\xff\"]", nullptr},
      {"overlong slash", "[\"\xc0\xaf\"]", nullptr},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", nullptr},
      {"cut sequence", "[\"\xe5\x8a\"]", nullptr},
      {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", nullptr},
      {"invalid byte in a member name", "{\"\xff\":1}", nullptr},
      {"lone high surrogate", R"(["\ud800"])", nullptr},
      {"lone low surrogate", R"(["\udc00"])", nullptr},
      {"high surrogate before another escape", R"(["\ud800\u0041"])", nullptr},
      {"high surrogate before a letter", R"(["\ud800x"])", nullptr},
      {"reversed pair", R"(["\ude00\ud83d"])", nullptr},
      {"surrogate pair", R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80"},
      {"escaped letters", R"(["\u006dacos\/x"])", "macos/x"},
      {"UTF-8 text", "[\"\xe5\x8a\xa9\"]", "\xe5\x8a\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = nkbase::json::parse(c.document);
    if (c.decoded == nullptr) {
      ASSERT_FALSE(value);
      EXPECT_NE(value.error().message().find("parse error"), std::string::npos)
          << value.error().message();
    } else {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ((*value)[0].get<std::string>(), c.decoded);
    }
  }
}

TEST(JsonParse, NulByteEndsNothing) {
  auto value = nkbase::json::parse(std::string("[1,\n 23]\0[", 11));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "parse error at line 2, column 5: NUL byte in the document");
}

TEST(JsonParse, ByteOrderMarkIsNotWhitespace) {
  auto value = nkbase::json::parse("\xEF\xBB\xBF{}");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(),
            "parse error at line 1, column 1: byte-order mark before the value");
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  auto value = nkbase::json::parse(deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "nesting deeper than 256 levels");
  std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(nkbase::json::parse(ok));
}

// JSONTestSuite: y_ must parse, n_ must be refused, i_ either; none may crash or hang.
TEST(JsonParse, TestSuiteVectors) {
  const std::filesystem::path dir = std::filesystem::path(NK_VECTORS_DIR) / "json/test_parsing";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "vectors not found at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto value = nkbase::json::parse(buffer.str());
    // Equal keys in one object are refused on purpose: the last would silently win.
    const bool duplicate_key = name.starts_with("y_object_duplicated_key");
    if (name.starts_with("y_") && !duplicate_key) {
      EXPECT_TRUE(value) << name << ": " << value.error().message();
    } else if (name.starts_with("n_") || duplicate_key) {
      EXPECT_FALSE(value) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace json_test
