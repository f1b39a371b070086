// Package addresses: the address rule, the URI helpers, and the download-source check, which may
// only accept an address under the origin's release path, without a query, sent as written.
// (The address rule itself runs on every release before; the check does not repeat it.)

#include <string>

#include "fuzz_support.h"
#include "installer/steps.h"
#include "nkbase/uri.h"
#include "nkupdate/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nkfuzz::as_text(data, size);
  (void)nkupdate::manifest::validate_url(text);
  auto query = nkbase::uri::has_query(text);
  auto literal = nkbase::uri::has_literal_path(text);

  static const std::string origin = "https://updates.norvak.example";
  nkupdate::manifest::Release release;
  release.url = std::string(text);
  if (installer::check_download_source(origin, release)) {
    NKFUZZ_CHECK(text.starts_with(origin + "/releases/"));
    NKFUZZ_CHECK(query && !*query);
    NKFUZZ_CHECK(literal && *literal);
  }
  return 0;
}
