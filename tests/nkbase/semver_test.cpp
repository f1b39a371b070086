/*
 * Checks how nkbase::semver parses, orders and reports version texts, using JSON vector files and
 * tables written in the code. The vector tests read their arrays through load() and are skipped
 * when the vectors directory is absent. The ordering tests turn both texts into Version values
 * through v() before comparing them, so a text that fails to parse is reported as its own failure
 * beside the comparison. The tables cover the rank of build metadata, numbers beyond 64 bits and
 * the full wording of parser errors.
 */
#include "nkbase/semver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nkbase/json.h"

namespace semver_test {
namespace {

std::filesystem::path vectors() { return std::filesystem::path(NK_VECTORS_DIR) / "semver"; }

nkbase::json::Value load(const std::string& name) {
  std::ifstream in(vectors() / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return *nkbase::json::parse(text.str());
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A text that
// does not parse yields a default Version, so the caller's comparison still runs.
nkbase::semver::Version v(std::string_view text) {
  auto parsed = nkbase::semver::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : nkbase::semver::Version{};
}

TEST(Semver, PublishedValidAndInvalidTexts) {
  if (!std::filesystem::exists(vectors())) GTEST_SKIP() << "vectors not found at " << vectors();
  for (const char* file : {"valid.json", "valid_large_numbers.json"}) {
    for (const auto& text : load(file)) {
      auto parsed = nkbase::semver::parse(text.get<std::string>());
      // The streamed part is evaluated only when the expectation fails, so error() is not read
      // from a successful parse.
      EXPECT_TRUE(parsed) << file << ": " << text << ": " << parsed.error().message();
    }
  }
  for (const char* file : {"invalid.json", "loose_only_not_semver.json"}) {
    for (const auto& text : load(file))
      EXPECT_FALSE(nkbase::semver::parse(text.get<std::string>())) << file << ": " << text;
  }
}

TEST(Semver, PublishedOrder) {
  if (!std::filesystem::exists(vectors())) GTEST_SKIP() << "vectors not found at " << vectors();
  for (const auto& pair : load("ordered_pairs.json")) {
    EXPECT_LT(v(pair[0].get<std::string>()), v(pair[1].get<std::string>())) << pair;
    // The mirrored check exercises operator> as well as operator<, so the two cannot disagree
    // unnoticed.
    EXPECT_GT(v(pair[1].get<std::string>()), v(pair[0].get<std::string>())) << pair;
  }
  for (const auto& chain : load("ordered_chains.json")) {
    // Compares neighbours only, starting at 1 because each step looks back to i - 1.
    for (std::size_t i = 1; i < chain.size(); ++i)
      EXPECT_LT(v(chain[i - 1].get<std::string>()), v(chain[i].get<std::string>())) << chain;
  }
  // Equal in Semantic Versioning's precedence; this system ranks the build metadata too.
  for (const auto& pair : load("equal_precedence_pairs.json"))
    EXPECT_LT(v(pair[0].get<std::string>()), v(pair[1].get<std::string>())) << pair;
}

TEST(Semver, BuildMetadataAndLargeNumbers) {
  // Each row must rank strictly upwards. 18446744073709551615 is the largest 64-bit unsigned
  // value, so the rows around it fail if numbers are held in 64 bits. Build "2" below "10" needs
  // numeric comparison, since as text "10" sorts first.
  struct Case {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"1.4.0", "1.4.0+build"},
      {"1.4.0+2", "1.4.0+10"},
      {"1.4.0+1", "1.4.0+01"},  // equal value: more leading zeros rank higher
      {"1.4.0+9", "1.4.0+a"},
      {"1.4.0+a", "1.4.0+b"},
      {"1.4.0+a", "1.4.0+a.0"},
      {"1.4.0+zzz", "1.4.1"},
      {"0.0.0", "0.0.0+1"},
      {"0.0.0-alpha", "0.0.0"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-9", "1.0.0-10"},
      {"18446744073709551615.0.0", "18446744073709551616.0.0"},
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"},
      {"99999999999999999999.0.0", "100000000000000000000.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(v(c.lower), v(c.higher)) << c.lower << " < " << c.higher;
    // Equality must agree with the order: "+1" and "+01" have the same numeric value but are
    // different versions.
    EXPECT_NE(v(c.lower), v(c.higher));
  }
  // The leading zero in build "01" is accepted here, while ParserMessages expects the same "01" to
  // be refused as a pre-release identifier.
  EXPECT_EQ(v("1.2.3-a.1+b.01"), v("1.2.3-a.1+b.01"));
}

TEST(Semver, ParserMessages) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid semantic version \"\": expected MAJOR.MINOR.PATCH"},
      {"1.2", "invalid semantic version \"1.2\": expected MAJOR.MINOR.PATCH"},
      {"01.2.3", "invalid semantic version \"01.2.3\": leading zero in version number \"01\""},
      {"1.2.x", "invalid semantic version \"1.2.x\": version number \"x\" is not a decimal number"},
      {"1.2.3-01",
       "invalid semantic version \"1.2.3-01\": leading zero in pre-release identifier "
       "\"01\""},
      {"1.2.3-", "invalid semantic version \"1.2.3-\": empty pre-release identifier"},
      {"1.2.3+", "invalid semantic version \"1.2.3+\": empty build identifier"},
      {"1.2.3+a_b",
       "invalid semantic version \"1.2.3+a_b\": invalid character in build "
       "identifier \"a_b\""},
      {" 1.2.3",
       "invalid semantic version \" 1.2.3\": version number \" 1\" is not a decimal "
       "number"},
  };
  for (const auto& c : cases) {
    auto parsed = nkbase::semver::parse(c.text);
    // Must be fatal, because the next line reads the error, which exists only when the parse
    // failed.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace semver_test
