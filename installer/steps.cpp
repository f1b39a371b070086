#include "installer/steps.h"

#include "nkbase/clock.h"
#include "nkbase/fs.h"
#include "nkbase/thread.h"
#include "nkupdate/archive.h"
#include "nkupdate/download.h"
#include "nkupdate/platform.h"
#include "release_contract/identity.h"

namespace installer {

nkupdate::Result<Settings> with_proxy_route(const Settings& settings, const std::string& origin) {
  if (!settings.system_proxy) return settings;
  const auto system =
      NK_TRY(nkupdate::download::system_proxy_settings(origin, settings.proxy_auto_config_limit));
  Settings routed = settings;
  routed.agent.proxy = nkupdate::download::choose_route(
      system, origin, nkupdate::download::environment_names_proxy());
  return routed;
}

nkupdate::Result<std::string> fetch_manifest_document(const Settings& settings,
                                                      const std::string& origin) {
  return release_contract::fetch_manifest_document(origin, settings.agent);
}

nkupdate::Result<nkupdate::manifest::Release> choose_release(const Settings& settings,
                                                             const std::string& document) {
  const auto verified =
      NK_TRY(verify_manifest(settings.public_key, document, nkbase::clock::seconds_now()));
  const std::string system_version = NK_TRY(nkupdate::platform::system_version(settings.tools));
  return select_release(verified, system_version, release_contract::kArch);
}

nkupdate::Result<void> download_package(const Settings& settings,
                                        const nkupdate::manifest::Release& release,
                                        const std::string& package_path) {
  return nkupdate::download::fetch_package(release, package_path, settings.agent,
                                           settings.progress);
}

nkupdate::Result<void> unpack_and_verify(const Settings& settings,
                                         const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path) {
  NK_TRY(nkupdate::archive::unpack(package_path, bundle_path, release, settings.progress));
  // Nothing reads the package any more. Its removal, for a large one mostly the dropping of its
  // pages from memory, runs beside the checks; a failure only leaves it to the staging
  // directory's removal.
  nkbase::BackgroundTask removal([&package_path] { (void)nkbase::fs::remove_file(package_path); });
  return release_contract::verify_unpacked(release, bundle_path, settings.tools, settings.progress);
}

}  // namespace installer
