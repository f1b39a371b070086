// Version texts: two versions (split at the first line feed) parsed and compared both ways, which
// must agree, and the system-version parser on each.

#include <compare>

#include "fuzz_support.h"
#include "nkbase/semver.h"
#include "nkupdate/manifest.h"

namespace semver = nkbase::semver;

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [first, second] = nkfuzz::split_once(nkfuzz::as_text(data, size), '\n');
  auto os_a = nkupdate::manifest::parse_os_version(first);
  auto os_b = nkupdate::manifest::parse_os_version(second);
  if (os_a && os_b) NKFUZZ_CHECK((*os_a <=> *os_b) == reversed(*os_b <=> *os_a));

  auto a = semver::parse(first);
  auto b = semver::parse(second);
  if (a) NKFUZZ_CHECK((*a <=> *a) == std::strong_ordering::equal);
  if (!a || !b) return 0;
  const auto forward = *a <=> *b;
  NKFUZZ_CHECK(forward == reversed(*b <=> *a));
  NKFUZZ_CHECK((forward == 0) == (*a == *b));
  // The same text is the same version.
  if (first == second) NKFUZZ_CHECK(forward == 0);
  return 0;
}
