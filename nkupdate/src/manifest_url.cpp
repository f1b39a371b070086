#include <uriparser/Uri.h>

#include "nkupdate/manifest.h"

namespace nkupdate::manifest {
namespace {

constexpr const char* kNotHttps = "更新地址必须为 HTTPS";

class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }
  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
};

std::string_view range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

std::string parse_error_text(int code, std::size_t position) {
  const char* what = code == URI_ERROR_SYNTAX ? "syntax error" : "parse error";
  return "invalid URI: " + std::string(what) + " at character " + std::to_string(position);
}

}  // namespace

Result<void> validate_url(std::string_view url) {
  ParsedUri uri;
  const char* error_pos = nullptr;
  const char* first = url.data();
  const char* after_last = url.data() + url.size();
  int rc = uriParseSingleUriExA(uri.get(), first, after_last, &error_pos);
  if (rc != URI_SUCCESS) {
    std::size_t position = error_pos != nullptr ? static_cast<std::size_t>(error_pos - first) : 0;
    return fail(parse_error_text(rc, position));
  }
  std::string_view scheme = range_text(uri.get()->scheme);
  // A scheme is case-insensitive, as an HTTP client reads it.
  bool https = scheme.size() == 5;
  for (std::size_t i = 0; https && i < 5; ++i)
    https = (scheme[i] | 0x20) == "https"[i];
  if (!https) return fail(kNotHttps);
  if (range_text(uri.get()->hostText).empty()) return fail(kNotHttps);
  if (url.find('@') != std::string_view::npos) return fail(kNotHttps);
  return {};
}

}  // namespace nkupdate::manifest
