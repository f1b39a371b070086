#pragma once

// RFC 3986 parsing through uriparser, shared by the address rules.

#include <uriparser/Uri.h>

#include <string_view>

#include "nkbase/error.h"

namespace nkbase::uri {

// A parsed URI whose parts point into the parsed text; the text must outlive it.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }
  UriUriA* get() { return &uri_; }

  // Parses `text` into `uri`; fails with "invalid URI: ... at character N".
  static Result<void> parse(std::string_view text, ParsedUri& uri);

 private:
  UriUriA uri_{};
};

// The text of a part; empty when the part is absent.
std::string_view range_text(const UriTextRangeA& range);

// True when `text` has a query part, even an empty one ("?" alone). Fails as `parse`.
Result<bool> has_query(std::string_view text);

// True when a client sends the path of `text` as written: no segment is "." or ".." (also
// percent-encoded, in either case) and no "/" is percent-encoded, so nothing can climb out of a
// checked prefix once the path is normalised or decoded. Fails as `parse`.
Result<bool> has_literal_path(std::string_view text);

}  // namespace nkbase::uri
