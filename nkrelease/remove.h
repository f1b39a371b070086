#pragma once

// Taking a release out of a release directory's manifest: the manifest has a size limit, and a
// signed document is no file to edit by hand.

#include <chrono>
#include <cstdint>
#include <string>

#include "nkrelease/release_dir.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace nkrelease {

struct RemoveRequest {
  std::string release_dir;
  std::string secret_key_file;
  // What installers are built with; the releases that stay are checked against it.
  std::string origin;
  std::string id;
  // From now until the signed manifest expires.
  std::chrono::seconds lifetime = std::chrono::days(30);
  LockOptions lock;
};

struct RemoveReport {
  // The first release of that id (a manifest may list an id more than once; all go).
  nkupdate::manifest::Release removed;
  // Relative to the release directory, "/"-separated.
  std::string manifest_file;
  std::size_t release_count = 0;
  std::int64_t expires_at = 0;
};

// Holding the release directory (which must exist), takes every release of `id` out of its
// manifest (which must verify with the key, whatever its expiry), signs the rest with a fresh
// expiry, checks the result as an installer would and replaces the manifest atomically. The
// packages stay: caches may still serve a manifest that lists them. Fails with the first
// refusal, naming the file or address it concerns, with "no release "<id>" is listed" naming
// the manifest, or with "interrupted"; the release directory is then as it was.
nkupdate::Result<RemoveReport> remove_release(const RemoveRequest& request);

}  // namespace nkrelease
