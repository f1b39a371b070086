#pragma once

// The signed manifest of a release directory, as publishing reads and changes it.

#include <chrono>
#include <cstdint>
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

// The signed `document` as installers check it at `now` (size, signature, channel, expiry,
// release rules), with the address of every macOS release, any of which some Mac may pick,
// checked against `origin` as the installer checks the one it picks. Fails with the installer's
// message; a refused address is named.
nkupdate::Result<nkupdate::manifest::Manifest> check_document(const std::string& document,
                                                              const KeyPair& keys,
                                                              const std::string& origin,
                                                              std::int64_t now);

// `manifest` made current (format 1, the stable channel, expiring `lifetime` after `now`),
// signed with `keys` and checked with check_document: the document to serve.
nkupdate::Result<std::string> renew(nkupdate::manifest::Manifest& manifest, const KeyPair& keys,
                                    const std::string& origin, std::int64_t now,
                                    std::chrono::seconds lifetime);

enum class ReleaseChange { added, replaced };

// Puts `release` in place of the first release with the same id (dropping any later one with
// that id), else at the end; the order of the others is kept. Fails when a release of another id
// has the same package address, since the new package would break that release's digest.
nkupdate::Result<ReleaseChange> put_release(nkupdate::manifest::Manifest& manifest,
                                            const nkupdate::manifest::Release& release);

}  // namespace nkrelease
