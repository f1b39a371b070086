#pragma once

// Semantic Versioning 2.0.0 texts and this system's version order.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "nkbase/error.h"

namespace nkbase::semver {

// A parsed version. Numbers stay digit texts, so values past 64 bits compare by value too.
struct Version {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Parses the whole text as a semantic version; the parser's message, naming the text and what
// is wrong with it, when it is not one.
Result<Version> parse(std::string_view text);

// Precedence of Semantic Versioning, then build metadata: none below some, identifiers in turn
// (numeric by value, more leading zeros higher when equal; numeric below alphanumeric;
// alphanumeric in byte order; a shorter list below a longer one it begins).
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace nkbase::semver
