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
  namespace manifest = nkupdate::manifest;
  const manifest::PublicKey key = NK_TRY(manifest::public_key(settings.public_key));
  manifest::Manifest verified = NK_TRY(manifest::verify(document, key, seconds_now()));
  if (verified.channel != fixed::kChannel) return nkupdate::fail(fixed::kWrongChannel);
  const std::string system_version = NK_TRY(nkupdate::platform::system_version(settings.tools));
  auto chosen = NK_TRY(
      manifest::select(verified, "0.0.0", {}, fixed::kPlatform, fixed::kArch, system_version));
  if (!chosen) return nkupdate::fail(fixed::kNoSuitableRelease);
  return std::move(*chosen);
}

}  // namespace installer
