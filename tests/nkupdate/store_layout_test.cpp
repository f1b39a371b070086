/*
 * Checks how the data directory is chosen from the environment and how Layout::create turns it
 * into a pair of paths, creating the updates directory beside it. default_data only picks a path
 * and may return a relative one; create is the step that refuses it. A successful create keeps the
 * data path as given and leaves the updates directory at mode 0700, whether or not it existed
 * before.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/file_facts.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "nkupdate/store.h"

namespace store_layout_test {
namespace {

using nktest::mode_of;
using nktest::ScopedEnv;
using nkupdate::store::Layout;

// `path` cut after its first two names: an existing directory of three components, however
// deep the temporary directory lies ("/tmp/nktest-X" itself, or "/var/folders" on macOS).
std::string first_two_names(const std::string& path) {
  // The search starts at 1 to skip the leading slash. For "/var/folders/ab/T" it finds the slash
  // at 4, then the one at 12, and returns "/var/folders"; for "/tmp/nktest-X" the second search
  // finds nothing and the whole path is kept.
  std::size_t end = path.find('/', 1);
  end = end == std::string::npos ? path.size() : path.find('/', end + 1);
  return path.substr(0, end == std::string::npos ? path.size() : end);
}

TEST(LayoutDefaultData, FromTheEnvironment) {
  struct Case {
    // An empty value and std::nullopt are different cases. An empty NKDESK_DATA_DIR is returned as
    // it is, while an unset one falls back to HOME; an empty HOME gives a relative path, and only
    // an unset one is an error.
    std::optional<std::string> data_dir, home;
    std::string expected;  // "!" + message for a failure
  } cases[] = {
      {"", "/Users/u", ""},
      {"rel/x", "/Users/u", "rel/x"},
      {"/x/y/z/", std::nullopt, "/x/y/z/"},
      {std::nullopt, "/Users/u", "/Users/u/Library/Application Support/voz.ovizizoved.are"},
      {std::nullopt, "", "Library/Application Support/voz.ovizizoved.are"},
      {std::nullopt, std::nullopt, "!HOME missing"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("NKDESK_DATA_DIR", c.data_dir);
    ScopedEnv home("HOME", c.home);
    auto path = Layout::default_data();
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(path) << c.expected;
      EXPECT_EQ(path.error().full_text(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(path) << c.expected;
      EXPECT_EQ(*path, c.expected);
    }
  }
}

TEST(LayoutCreate, RefusesShortRelativeAndNamelessPaths) {
  nktest::TempDir dir;
  const std::string existing = first_two_names(dir.path());
  struct Case {
    // The root counts as a component, so "/a/b" has three and is too short, and "/a//b/./" gains
    // nothing from its empty and "." parts. "a/b/c/d" is long enough but relative. "/a/b/c/.."
    // passes both checks and fails later, because ".." cannot serve as a name.
    std::string data, message;
  } cases[] = {
      {"", "数据路径无效"},
      {"a/b/c/d", "数据路径无效"},
      {"Library/Application Support/voz.ovizizoved.are", "数据路径无效"},
      {"/a/b", "数据路径无效"},
      {"/a//b/./", "数据路径无效"},
      {existing, "数据路径无效"},
      {"/a/b/c/..", "missing data name"},
  };
  for (const auto& c : cases) {
    auto layout = Layout::create(c.data);
    ASSERT_FALSE(layout) << c.data;
    EXPECT_EQ(layout.error().full_text(), c.message) << c.data;
  }
  // A refusal must come before anything is created, even where the parent directory exists.
  EXPECT_FALSE(nktest::exists(existing + ".updates"));
}

TEST(LayoutCreate, UpdatesDirectoryBesideTheDataDirectory) {
  nktest::TempDir dir;
  const std::string base = dir.path();
  struct Case {
    // Trailing slashes, doubled slashes and "." do not change the updates path, but ".." stays in
    // the text. Nothing here creates "x", yet "x/../c.updates" resolves only if it exists, so
    // create has to make it on the way. The invalid byte 0xFF becomes U+FFFD, the bytes EF BF BD,
    // in the updates name alone.
    std::string data, updates;
  } cases[] = {
      {base + "/c", base + "/c.updates"},
      {base + "/c/", base + "/c.updates"},
      {base + "//c/./", base + "/c.updates"},
      {base + "/x/../c", base + "/x/../c.updates"},
      {base + "/n\xff", base + "/n\xEF\xBF\xBD.updates"},
      {base + "/a/b/voz.ovizizoved.are", base + "/a/b/voz.ovizizoved.are.updates"},
  };
  for (const auto& c : cases) {
    auto layout = Layout::create(c.data);
    ASSERT_TRUE(layout) << c.data << ": " << layout.error().full_text();
    EXPECT_EQ(layout->data, c.data);
    struct stat st {};
    ASSERT_EQ(::stat(c.updates.c_str(), &st), 0) << c.updates;
    EXPECT_EQ(mode_of(layout->updates), 0700u) << c.data;
    EXPECT_EQ(mode_of(c.updates), 0700u) << c.data;
  }
  // The data directory itself is never created.
  struct stat st {};
  EXPECT_NE(::stat((base + "/c").c_str(), &st), 0);
}

TEST(LayoutCreate, ExistingUpdatesDirectoryEndsAtExactly0700) {
  nktest::TempDir dir;
  const std::string updates = dir.join("data.updates");
  ASSERT_EQ(::mkdir(updates.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod makes sure the directory really starts at 0755.
  ASSERT_EQ(::chmod(updates.c_str(), 0755), 0);
  auto layout = Layout::create(dir.join("data"));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->updates, updates);
  EXPECT_EQ(mode_of(updates), 0700u);
}

}  // namespace
}  // namespace store_layout_test
