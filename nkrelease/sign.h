#pragma once

// Signing manifests into the documents the release server serves.

#include <string>
#include <string_view>

#include "nkrelease/keys.h"
#include "nkupdate/manifest.h"

namespace nkrelease {

// The served document for exactly these payload bytes: a compact Envelope holding their
// Base64 and the Base64 of their Ed25519 signature.
std::string sign_payload(std::string_view payload, const KeyPair& keys);

// `sign_payload` of the manifest's compact text. Fails with the JSON writer's message when a
// text is not UTF-8; the releases are not checked.
nkupdate::Result<std::string> sign_manifest(const nkupdate::manifest::Manifest& manifest,
                                            const KeyPair& keys);

}  // namespace nkrelease
