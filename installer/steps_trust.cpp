#include <chrono>

#include "installer/fixed_values.h"
#include "installer/steps.h"
#include "nkupdate/platform.h"

namespace installer {
namespace {

// Whole seconds since the epoch; 0 for a clock set before it.
std::int64_t seconds_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

nkupdate::Result<nkupdate::manifest::Release> choose_release(const Settings& settings,
                                                             const std::string& document) {
  const auto verified = NK_TRY(verify_manifest(settings.public_key, document, seconds_now()));
  const std::string system_version = NK_TRY(nkupdate::platform::system_version(settings.tools));
  return select_release(verified, system_version, fixed::kArch);
}

nkupdate::Result<nkupdate::manifest::Manifest> verify_manifest(const std::string& public_key,
                                                               const std::string& document,
                                                               std::int64_t now) {
  namespace manifest = nkupdate::manifest;
  const manifest::PublicKey key = NK_TRY(manifest::public_key(public_key));
  manifest::Manifest verified = NK_TRY(manifest::verify(document, key, now));
  if (verified.channel != fixed::kChannel) return nkupdate::fail(fixed::kWrongChannel);
  return verified;
}

nkupdate::Result<nkupdate::manifest::Release> select_release(
    const nkupdate::manifest::Manifest& manifest, const std::string& system_version,
    const std::string& arch) {
  auto chosen = NK_TRY(
      nkupdate::manifest::select(manifest, "0.0.0", {}, fixed::kPlatform, arch, system_version));
  if (!chosen) return nkupdate::fail(fixed::kNoSuitableRelease);
  return std::move(*chosen);
}

}  // namespace installer
