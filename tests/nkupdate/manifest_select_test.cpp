/*
 * Runs manifest::select over small manifests and checks which release it returns, or that it
 * returns none or an error. A release is a candidate when its platform, architecture, id and
 * min_os suit the request and its version is above the current one; the highest version wins. The
 * two helpers supply a release and a request that match by default, so a case states only what it
 * varies.
 */
#include <gtest/gtest.h>

#include "kit/releases.h"
#include "nkupdate/manifest.h"

namespace manifest_select_test {
namespace {

using nkupdate::manifest::Release;

// The texts go in as given, so the error cases can pass a version such as "x".
Release release(const std::string& id, const std::string& version,
                const std::string& min_os = "14.0", const std::string& platform = "macos",
                const std::string& arch = "x86_64") {
  Release r = nktest::valid_release(id, version);
  r.min_os = min_os;
  r.platform = platform;
  r.arch = arch;
  return r;
}

// The installer's call, with a system version and exclusions to vary.
nkupdate::Result<std::optional<Release>> pick(std::vector<Release> releases,
                                              const std::string& system = "14.5",
                                              std::vector<std::string> excluded = {},
                                              const std::string& current = "0.0.0") {
  // Platform and architecture stay fixed, so a case tests those filters by changing the release.
  return nkupdate::manifest::select(nktest::manifest_of(std::move(releases)), current, excluded,
                                    "macos", "x86_64", system);
}

// The pairs that test version order list the winner first, so a walk that kept the last entry
// would fail them. Numbers compare as numbers (1.10.0 over 1.2.0, alpha.10 over alpha.2). Build
// metadata counts too, which Semantic Versioning itself leaves out of precedence: 1.4.0+10 beats
// 1.4.0+2. Equal versions go to the later entry. min_os is compared piece by piece, so 14.9 runs
// on 14.10.
TEST(Select, ChoosesByVersionOrderAndFilters) {
  struct Case {
    const char* what;
    std::vector<Release> releases;
    std::string system;
    std::vector<std::string> excluded;
    const char* chosen;  // id, or nullptr for no release
  } cases[] = {
      {"0.0.0 is not newer", {release("a", "0.0.0")}, "14.5", {}, nullptr},
      {"0.0.0-alpha is below 0.0.0", {release("a", "0.0.0-alpha")}, "14.5", {}, nullptr},
      {"0.0.0+1 ranks above 0.0.0", {release("a", "0.0.0+1")}, "14.5", {}, "a"},
      {"0.0.1-rc.1 is newer", {release("a", "0.0.1-rc.1")}, "14.5", {}, "a"},
      {"1.10.0 over 1.2.0", {release("b", "1.10.0"), release("a", "1.2.0")}, "14.5", {}, "b"},
      {"2.0.0-rc.1 over 1.9.9",
       {release("b", "2.0.0-rc.1"), release("a", "1.9.9")},
       "14.5",
       {},
       "b"},
      {"1.0.0 over 1.0.0-rc.1",
       {release("b", "1.0.0"), release("a", "1.0.0-rc.1")},
       "14.5",
       {},
       "b"},
      {"alpha.10 over alpha.2",
       {release("b", "1.0.0-alpha.10"), release("a", "1.0.0-alpha.2")},
       "14.5",
       {},
       "b"},
      {"alpha.beta over alpha.1",
       {release("b", "1.0.0-alpha.beta"), release("a", "1.0.0-alpha.1")},
       "14.5",
       {},
       "b"},
      {"+10 over +2", {release("b", "1.4.0+10"), release("a", "1.4.0+2")}, "14.5", {}, "b"},
      {"+build over none", {release("b", "1.4.0+build"), release("a", "1.4.0")}, "14.5", {}, "b"},
      {"equal versions: the later one",
       {release("first", "1.4.0"), release("second", "1.4.0", "13.0"), release("old", "1.3.0")},
       "14.5",
       {},
       "second"},
      {"min_os 14.2.0 on 14.2", {release("a", "1.0.0", "14.2.0")}, "14.2", {}, "a"},
      {"min_os 14.2 on 14.1.9", {release("a", "1.0.0", "14.2")}, "14.1.9", {}, nullptr},
      {"min_os 14.9.9 on 15", {release("a", "1.0.0", "14.9.9")}, "15", {}, "a"},
      {"min_os 14.9 on 14.10", {release("a", "1.0.0", "14.9")}, "14.10", {}, "a"},
      {"newer but too new for the system",
       {release("a", "1.0.0"), release("b", "2.0.0", "15.0")},
       "14.5",
       {},
       "a"},
      {"other architectures and platforms never",
       {release("a", "1.0.0"), release("b", "9.0.0", "14.0", "macos", "aarch64"),
        release("c", "9.0.0", "14.0", "windows", "x86_64")},
       "14.5",
       {},
       "a"},
      {"excluded id skipped", {release("a", "1.0.0"), release("b", "2.0.0")}, "14.5", {"b"}, "a"},
      {"empty manifest", {}, "14.5", {}, nullptr},
      {"everything filtered", {release("b", "9.0.0", "14.0", "windows")}, "14.5", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto chosen = pick(c.releases, c.system, c.excluded);
    ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().message();
    if (c.chosen == nullptr) {
      // Finding nothing is a success that holds an empty optional, kept apart from the errors of
      // the next test.
      EXPECT_FALSE(*chosen) << c.what;
    } else {
      ASSERT_TRUE(*chosen) << c.what;
      EXPECT_EQ((*chosen)->id, c.chosen) << c.what;
    }
  }
}

// The current and the system version are judged even when the manifest is empty. A release's own
// bad text fails the whole call once the release gets past the filters before it, instead of the
// release being passed over.
TEST(Select, ErrorsBeforeAndDuringTheWalk) {
  struct Case {
    const char* what;
    std::vector<Release> releases;
    std::string system;
    std::string current;
    const char* error;
  } cases[] = {
      {"current version not semver",
       {},
       "14.5",
       "1.0",
       "invalid semantic version \"1.0\": expected MAJOR.MINOR.PATCH"},
      {"four-part system version, empty manifest", {}, "14.2.1.1", "0.0.0", "系统版本无效"},
      {"empty system version, empty manifest",
       {},
       "",
       "0.0.0",
       "cannot parse an integer from empty text"},
      {"unparsable version of a matching release",
       {release("a", "x")},
       "14.5",
       "0.0.0",
       "invalid semantic version \"x\": expected MAJOR.MINOR.PATCH"},
      {"unparsable min_os of a newer release",
       {release("a", "1.0.0", "14.x")},
       "14.5",
       "0.0.0",
       "invalid digit in integer \"x\""},
  };
  for (const auto& c : cases) {
    auto chosen = pick(c.releases, c.system, {}, c.current);
    ASSERT_FALSE(chosen) << c.what;
    EXPECT_EQ(chosen.error().message(), c.error) << c.what;
  }
  // Releases that a filter skips are never parsed.
  auto skipped = pick({release("w", "bad", "bad", "windows"), release("old", "0.0.0", "bad")});
  // The first release is for another platform, so neither of its bad texts is read; the second is
  // not above 0.0.0, so its min_os is not read.
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
}

}  // namespace
}  // namespace manifest_select_test
