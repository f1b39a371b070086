// The release-source setting: its reader, then the origin through the address rule and the
// download-source check a package address must pass.

#include <string>

#include "fuzz_support.h"
#include "installer/plan.h"
#include "installer/steps.h"
#include "nkupdate/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto origin = installer::release_origin(std::string(nkfuzz::as_text(data, size)));
  if (!origin) return 0;
  (void)nkupdate::manifest::validate_url(*origin);
  nkupdate::manifest::Release release;
  release.url = *origin + "/releases/1.4.0/release.zip";
  (void)installer::check_download_source(*origin, release);
  return 0;
}
