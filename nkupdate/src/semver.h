#pragma once

// Semantic Versioning 2.0.0 texts and this system's version order.

#include <string_view>

#include "nkupdate/error.h"

namespace nkupdate::semver {

struct Version;

// Parses the whole text as a semantic version; the parser's message when it is not one.
Result<Version> parse(std::string_view text);

}  // namespace nkupdate::semver

namespace nkupdate::semver {
struct Version {};
}  // namespace nkupdate::semver
