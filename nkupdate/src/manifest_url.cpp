#include "nkbase/uri.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {
namespace {

constexpr const char* kNotHttps = "更新地址必须为 HTTPS";

}  // namespace

Result<void> validate_url(std::string_view url) {
  nkbase::uri::ParsedUri parsed;
  NK_TRY(nkbase::uri::ParsedUri::parse(url, parsed));
  std::string_view scheme = nkbase::uri::range_text(parsed.get()->scheme);
  // A scheme is case-insensitive, as an HTTP client reads it.
  bool https = scheme.size() == 5;
  for (std::size_t i = 0; https && i < 5; ++i) https = (scheme[i] | 0x20) == "https"[i];
  if (!https) return fail(kNotHttps);
  if (nkbase::uri::range_text(parsed.get()->hostText).empty()) return fail(kNotHttps);
  if (url.find('@') != std::string_view::npos) return fail(kNotHttps);
  return {};
}

}  // namespace nkupdate::manifest
