/*
 * Covers reading and saving Preferences through a Layout, with a real preferences.json in a fresh
 * directory for each test. Reading treats an absent file as defaults but reports one that is
 * unreadable or malformed. Saving writes a fixed, indented text that reads back to the same value,
 * and it replaces the file whole with mode 0600.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "nkupdate/store.h"

namespace store_preferences_test {
namespace {

using nkupdate::store::Layout;
using nkupdate::store::Preferences;

class PreferencesTest : public ::testing::Test {
 protected:
  // Creating the layout also makes the updates directory, which the tests that write file()
  // directly depend on.
  void SetUp() override { layout_ = *Layout::create(dir_.join("data")); }
  std::string file() const { return layout_.updates + "/preferences.json"; }

  nktest::TempDir dir_;
  Layout layout_;
};

TEST_F(PreferencesTest, AbsentFileGivesDefaultsAndStaysAbsent) {
  auto prefs = layout_.preferences();
  ASSERT_TRUE(prefs);
  EXPECT_EQ(*prefs, Preferences{});
  // Comparing with Preferences{} would pass whatever the default is, so this line pins it to true.
  EXPECT_TRUE(prefs->automatic);
  struct stat st {};
  EXPECT_NE(::stat(file().c_str(), &st), 0);
}

TEST_F(PreferencesTest, ReadsObjectAndArrayForms) {
  struct Case {
    const char* text;
    // Values in the array form go by position, `automatic` first and `failedBuilds` second, and
    // those left off the end take their defaults. An unknown member such as "later" is skipped
    // with everything nested in it.
    Preferences expected;
  } cases[] = {
      {"{}", {}},
      {" \n{ \"automatic\" : false }\t", {false, {}}},
      {R"({"failedBuilds":["b-1","b-2"],"automatic":true})", {true, {"b-1", "b-2"}}},
      {R"({"later":{"x":[1,null]},"automatic":false})", {false, {}}},
      {"[]", {}},
      {"[false]", {false, {}}},
      {R"([false,["x"]])", {false, {"x"}}},
  };
  for (const auto& c : cases) {
    nktest::write_file(file(), c.text);
    auto prefs = layout_.preferences();
    ASSERT_TRUE(prefs) << c.text << ": " << prefs.error().full_text();
    EXPECT_EQ(*prefs, c.expected) << c.text;
  }
}

TEST_F(PreferencesTest, RefusesWhatTheReaderRefuses) {
  struct Case {
    const char* text;
    // null is not the same as absent: a member may be left out, but null is refused for both
    // members and for the whole document. An empty file is a parse error too, unlike a missing
    // one.
    const char* part;  // a piece of the reader's message
  } cases[] = {
      {"", "parse error"},
      {"null", "expected Preferences as an object or array, got null"},
      {R"({"automatic":null})", "expected a boolean, got null"},
      {R"({"failedBuilds":null})", "expected an array, got null"},
      {R"({"failedBuilds":[1]})", "expected a string"},
      {R"({"automatic":true,"automatic":false})", "duplicate member \"automatic\""},
      {R"({"automatic":true} x)", "parse error"},
      {R"([true,[],3])", "needs 2 values, got 3"},
  };
  for (const auto& c : cases) {
    nktest::write_file(file(), c.text);
    auto prefs = layout_.preferences();
    ASSERT_FALSE(prefs) << c.text;
    EXPECT_NE(prefs.error().full_text().find(c.part), std::string::npos)
        << c.text << ": " << prefs.error().full_text();
  }
}

TEST_F(PreferencesTest, UnreadableFileNamesThePath) {
  // A directory in the file's place exists but cannot be read as a file, which gives EISDIR even
  // when the tests run as root. Denied permissions would not stop root.
  ASSERT_EQ(::mkdir(file().c_str(), 0700), 0);
  auto prefs = layout_.preferences();
  ASSERT_FALSE(prefs);
  EXPECT_EQ(prefs.error().full_text(), "读取 " + file() + ": " + strerror(EISDIR));
}

TEST_F(PreferencesTest, WritesTheExactText) {
  struct Case {
    Preferences prefs;
    std::string text;
  } cases[] = {
      {{}, "{\n  \"automatic\": true,\n  \"failedBuilds\": []\n}"},
      {{false, {"build-7", "build-9"}},
       "{\n  \"automatic\": false,\n  \"failedBuilds\": [\n    \"build-7\",\n    \"build-9\"\n  "
       "]\n}"},
      {{true, {"q\"\\\n\x01", "构建"}},
       "{\n  \"automatic\": true,\n  \"failedBuilds\": [\n    \"q\\\"\\\\\\n\\u0001\",\n    "
       "\"构建\"\n  ]\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(layout_.save_preferences(c.prefs));
    EXPECT_EQ(nktest::read_file(file()), c.text);
    EXPECT_EQ(*layout_.preferences(), c.prefs);
  }
  // The shortest text over the longest: no tail of the old file may remain.
  ASSERT_TRUE(layout_.save_preferences(cases[0].prefs));
  EXPECT_EQ(nktest::read_file(file()), cases[0].text);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PreferencesTest, UnknownKeyIsDroppedOnSave) {
  nktest::write_file(file(), R"({"automatic":false,"channel":"beta","failedBuilds":["a"]})");
  auto prefs = layout_.preferences();
  ASSERT_TRUE(prefs);
  prefs->failedBuilds.push_back("b");
  // The record has no place for "channel", so a read followed by a save loses it, while the edited
  // list is kept.
  ASSERT_TRUE(layout_.save_preferences(*prefs));
  EXPECT_EQ(nktest::read_file(file()),
            "{\n  \"automatic\": false,\n  \"failedBuilds\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

TEST_F(PreferencesTest, SaveCreatesAMissingUpdatesDirectory) {
  // Filling in the Layout by hand skips create, so neither "x" nor "other.updates" exists and the
  // save has to make both.
  nkupdate::store::Layout moved{dir_.join("other"), dir_.join("x/other.updates")};
  ASSERT_TRUE(moved.save_preferences({}));
  struct stat st {};
  ASSERT_EQ(::stat(moved.updates.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PreferencesTest, NonUtf8IdentifierIsRefusedBeforeAnyWrite) {
  auto saved = layout_.save_preferences({true, {"bad\xff"}});
  ASSERT_FALSE(saved);
  struct stat st {};
  // The absent file shows that the text is built and refused before the target is touched.
  EXPECT_NE(::stat(file().c_str(), &st), 0);
}

}  // namespace
}  // namespace store_preferences_test
