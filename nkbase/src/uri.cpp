#include "nkbase/uri.h"

#include <string>
#include <string_view>

namespace nkbase::uri {

Result<void> ParsedUri::parse(std::string_view text, ParsedUri& uri) {
  const char* error_pos = nullptr;
  const char* first = text.data();
  int rc = uriParseSingleUriExA(uri.get(), first, first + text.size(), &error_pos);
  if (rc == URI_SUCCESS) return {};
  std::size_t position = error_pos != nullptr ? static_cast<std::size_t>(error_pos - first) : 0;
  const char* what = rc == URI_ERROR_SYNTAX ? "syntax error" : "parse error";
  return fail("invalid URI: " + std::string(what) + " at character " + std::to_string(position));
}

std::string_view range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

Result<bool> has_query(std::string_view text) {
  ParsedUri uri;
  NK_TRY(ParsedUri::parse(text, uri));
  // uriparser leaves `first` null only when there is no "?" at all.
  return uri.get()->query.first != nullptr;
}

namespace {

// "." or ".." once percent-decoded: one or two dots, each plain or written "%2e" in either case.
// Counted in place rather than decoded into a copy.
bool is_dot_segment(std::string_view segment) {
  int dots = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
               (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

bool has_encoded_slash(std::string_view segment) {
  for (std::size_t at = segment.find('%'); at != std::string_view::npos;
       at = segment.find('%', at + 1)) {
    if (segment.size() - at >= 3 && segment[at + 1] == '2' &&
        (segment[at + 2] == 'f' || segment[at + 2] == 'F'))
      return true;
  }
  return false;
}

}  // namespace

Result<bool> has_literal_path(std::string_view text) {
  ParsedUri uri;
  NK_TRY(ParsedUri::parse(text, uri));
  for (const UriPathSegmentA* segment = uri.get()->pathHead; segment != nullptr;
       segment = segment->next) {
    std::string_view raw = range_text(segment->text);
    if (has_encoded_slash(raw) || is_dot_segment(raw)) return false;
  }
  return true;
}

}  // namespace nkbase::uri
