#include <sodium.h>

#include <cstring>

#include "manifest_records.h"
#include "nkbase/signature.h"
#include "nkbase/text.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {

Result<PublicKey> public_key(std::string_view text) {
  std::string bytes =
      NK_TRY(nkbase::signature::decode_base64(nkbase::text::trim_unicode_space(text)));
  if (bytes.size() != crypto_sign_PUBLICKEYBYTES) return fail("更新公钥必须为 32 字节");
  PublicKey key;
  std::memcpy(key.bytes.data(), bytes.data(), key.bytes.size());
  // Also refuses small-order points and points outside the main subgroup: no signature could
  // verify under such a key anyway.
  NK_TRY(nkbase::signature::check_key(key.bytes));
  return key;
}

Result<Manifest> verify(std::string_view document, const PublicKey& key, std::int64_t now) {
  if (document.size() > kMaxDocumentSize) return fail("更新清单过大");
  Envelope envelope = NK_TRY(json_record(std::type_identity<Envelope>{}).parse(document));
  const std::string payload = NK_TRY(nkbase::signature::decode_base64(envelope.payload));
  const std::string sig = NK_TRY(nkbase::signature::decode_base64(envelope.signature));
  if (sig.size() != crypto_sign_BYTES) return fail("更新签名长度无效");
  NK_TRY(nkbase::signature::check(
      key.bytes,
      std::span<const std::uint8_t, 64>(reinterpret_cast<const std::uint8_t*>(sig.data()), 64),
      payload));

  Manifest manifest = NK_TRY(json_record(std::type_identity<Manifest>{}).parse(payload));
  if (manifest.channel != "stable" && manifest.channel != "internal") return fail("更新渠道无效");
  if (manifest.format != 1 || manifest.expires_at <= now) return fail("更新清单过期或协议不兼容");
  for (const auto& release : manifest.releases) NK_TRY(release.validate());
  return manifest;
}

}  // namespace nkupdate::manifest
