#include "steps.h"

namespace installer {

nkupdate::Result<std::string> fetch_manifest_document(const Settings&, const std::string&) {
  return nkupdate::fail("step 5 (manifest fetch) is not built yet");
}

nkupdate::Result<void> check_download_source(const std::string&,
                                             const nkupdate::manifest::Release&) {
  return nkupdate::fail("step 11 (download source check) is not built yet");
}

nkupdate::Result<void> check_free_space(const std::string&, const nkupdate::manifest::Release&) {
  return nkupdate::fail("step 12 (free space check) is not built yet");
}

nkupdate::Result<void> download_package(const Settings&, const nkupdate::manifest::Release&,
                                        const std::string&) {
  return nkupdate::fail("step 14 (package download) is not built yet");
}

}  // namespace installer
