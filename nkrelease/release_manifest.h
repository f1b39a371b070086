#pragma once

// The signed manifest of a release directory, as publishing reads and changes it.

#include <string>

#include "nkrelease/keys.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace nkrelease {

// The manifest served from `document_path`, to add a release to: its signature must verify with
// `keys` (a manifest signed with another key is refused rather than re-signed), whatever its
// expiry. With no file there, an empty stable manifest. Fails, naming the file, with the system's
// error or the verifier's message.
nkupdate::Result<nkupdate::manifest::Manifest> read_published_manifest(
    const std::string& document_path, const KeyPair& keys);

enum class ReleaseChange { added, replaced };

// Puts `release` in place of the first release with the same id (dropping any later one with
// that id), else at the end; the order of the others is kept. Fails when a release of another id
// has the same package address, since the new package would break that release's digest.
nkupdate::Result<ReleaseChange> put_release(nkupdate::manifest::Manifest& manifest,
                                            const nkupdate::manifest::Release& release);

}  // namespace nkrelease
