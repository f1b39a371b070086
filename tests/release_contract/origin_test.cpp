// The one form of a release origin: what installers are built with and every release address
// starts with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/matchers.h"
#include "kit/param_names.h"
#include "release_contract/source_checks.h"

namespace origin_test {
namespace {

constexpr const char* kFormMessage =
    "an origin is \"https://\" and a host (and a port), with nothing after it";

struct Row {
  const char* what;
  const char* origin;
  // Empty when the origin is accepted.
  std::string error;
};

class OriginForm : public ::testing::TestWithParam<Row> {};

TEST_P(OriginForm, AcceptsTheOneFormAndNamesWhatElseIsWrong) {
  const auto checked = release_contract::check_origin(GetParam().origin);
  if (GetParam().error.empty()) {
    EXPECT_THAT(checked, nktest::Succeeds());
  } else {
    EXPECT_THAT(checked, nktest::FailsWith(GetParam().error));
  }
}

const Row kRows[] = {
    {"a host", "https://updates.example.com", ""},
    {"an address and a port", "https://127.0.0.1:8443", ""},
    {"an IPv6 address", "https://[::1]:8443", ""},
    {"a final slash", "https://updates.example.com/",
     "an origin has no path; drop the final \"/\""},
    {"a path", "https://updates.example.com/updates", kFormMessage},
    {"an empty query", "https://updates.example.com?", kFormMessage},
    {"an empty fragment", "https://updates.example.com#", kFormMessage},
    {"a colon without a port", "https://updates.example.com:", kFormMessage},
    {"user information", "https://me@updates.example.com", "更新地址必须为 HTTPS"},
    {"http", "http://updates.example.com", "更新地址必须为 HTTPS"},
    {"no host", "https://", "更新地址必须为 HTTPS"},
    {"nothing", "", "更新地址必须为 HTTPS"},
    {"a space", "https://exa mple.com", "invalid URI: syntax error at character 11"},
    {"an upper-case scheme", "HTTPS://updates.example.com",
     "an origin is written in lower case, as installers are built with it: "
     "https://updates.example.com"},
    {"an upper-case host", "https://Updates.Example.com:8443",
     "an origin is written in lower case, as installers are built with it: "
     "https://updates.example.com:8443"},
};
INSTANTIATE_TEST_SUITE_P(Rows, OriginForm, ::testing::ValuesIn(kRows), nktest::RowName());

}  // namespace
}  // namespace origin_test
