#include "nkrelease/sign.h"

#include <sodium.h>

#include "nkbase/signature.h"

namespace nkrelease {

std::string sign_payload(std::string_view payload, const KeyPair& keys) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), keys.secret_key.data());
  nkupdate::manifest::Envelope envelope{
      nkbase::signature::encode_base64(payload),
      nkbase::signature::encode_base64(
          {reinterpret_cast<const char*>(signature), sizeof signature})};
  // Base64 texts are ASCII: writing them cannot fail.
  return *nkupdate::manifest::envelope_text(envelope);
}

nkupdate::Result<std::string> sign_manifest(const nkupdate::manifest::Manifest& manifest,
                                            const KeyPair& keys) {
  return sign_payload(NK_TRY(nkupdate::manifest::manifest_text(manifest)), keys);
}

}  // namespace nkrelease
