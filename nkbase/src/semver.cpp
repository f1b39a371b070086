#include "nkbase/semver.h"

#include <algorithm>

namespace nkbase::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Error invalid(std::string_view text, std::string_view reason) {
  return Error("invalid semantic version \"" + std::string(text) + "\": " + std::string(reason));
}

// Splits at '.'; empty pieces are kept so the caller can refuse them.
std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    pieces.emplace_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

// Two digit texts by value; equal values compare equal whatever their leading zeros.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t nonzero = s.find_first_not_of('0');
    return nonzero == std::string_view::npos ? std::string_view() : s.substr(nonzero);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// One identifier list; `build` adds the leading-zero rule of build metadata.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b, bool build) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (an && bn) {
      order = compare_numbers(a[i], b[i]);
      if (order == 0 && build) order = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      order = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse(std::string_view text) {
  Version version;
  std::string_view rest = text;
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    version.build = split_dots(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    for (const auto& id : version.build) {
      if (id.empty()) return fail(invalid(text, "empty build identifier"));
      if (!std::all_of(id.begin(), id.end(), is_identifier_char))
        return fail(invalid(text, "invalid character in build identifier \"" + id + "\""));
    }
  }
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = split_dots(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    for (const auto& id : version.pre_release) {
      if (id.empty()) return fail(invalid(text, "empty pre-release identifier"));
      if (!std::all_of(id.begin(), id.end(), is_identifier_char))
        return fail(invalid(text, "invalid character in pre-release identifier \"" + id + "\""));
      if (all_digits(id) && id.size() > 1 && id.front() == '0')
        return fail(invalid(text, "leading zero in pre-release identifier \"" + id + "\""));
    }
  }
  std::vector<std::string> core = split_dots(rest);
  if (core.size() != 3) return fail(invalid(text, "expected MAJOR.MINOR.PATCH"));
  for (const auto& number : core) {
    if (number.empty() || !all_digits(number))
      return fail(invalid(text, "version number \"" + number + "\" is not a decimal number"));
    if (number.size() > 1 && number.front() == '0')
      return fail(invalid(text, "leading zero in version number \"" + number + "\""));
  }
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  for (auto part : {&Version::major, &Version::minor, &Version::patch}) {
    if (auto order = compare_numbers(a.*part, b.*part); order != 0) return order;
  }
  // A version without a pre-release ranks above one with it.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre_release, b.pre_release, false); order != 0)
    return order;
  // Build metadata, when present, ranks above none; an empty list is shorter than any other.
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace nkbase::semver
