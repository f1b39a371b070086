#include "nkbase/paths.h"

#include <gtest/gtest.h>

namespace paths_test {
namespace {

using namespace nkbase::paths;

TEST(Paths, ParentDropsTheLastComponentLexically) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"", std::nullopt},  {"/", std::nullopt}, {"//", std::nullopt}, {"/a", "/"},
      {"/a/b", "/a"},      {"/a/b/", "/a"},     {"/a//b//", "/a"},    {"/a/./b/.", "/a"},
      {"/a/b/..", "/a/b"}, {"name", ""},        {"x/y", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent(c.path), c.parent) << c.path;
}

TEST(Paths, ComponentWiseComparison) {
  EXPECT_TRUE(same("/a/b", "/a//b/./"));
  EXPECT_FALSE(same("/a/b", "a/b"));
  EXPECT_FALSE(same("/a/b", "/a/b/.."));
  EXPECT_TRUE(is_same_or_ancestor("/a/b/", "/a/b/c"));
  EXPECT_TRUE(is_same_or_ancestor("/a/b", "/a/b"));
  EXPECT_FALSE(is_same_or_ancestor("/a/b", "/a/bc"));
  EXPECT_FALSE(is_same_or_ancestor("/a/b/c", "/a/b"));
  EXPECT_EQ(components("/a//./b/.."), (std::vector<std::string_view>{"/", "a", "b", ".."}));
}

}  // namespace
}  // namespace paths_test
