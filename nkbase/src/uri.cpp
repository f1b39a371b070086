#include "nkbase/uri.h"

#include <algorithm>
#include <cctype>
#include <string>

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

Result<bool> has_literal_path(std::string_view text) {
  ParsedUri uri;
  NK_TRY(ParsedUri::parse(text, uri));
  for (const UriPathSegmentA* segment = uri.get()->pathHead; segment != nullptr;
       segment = segment->next) {
    std::string folded(range_text(segment->text));
    std::ranges::transform(folded, folded.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (folded.find("%2f") != std::string::npos) return false;
    for (std::size_t at; (at = folded.find("%2e")) != std::string::npos;)
      folded.replace(at, 3, ".");
    if (folded == "." || folded == "..") return false;
  }
  return true;
}

}  // namespace nkbase::uri
