// The served document as the installer reads it: the envelope, its Base64 payload, the manifest
// inside and the release rules, with the signature check skipped so the fuzzer reaches them;
// then the whole verification with a fixed key, which must refuse what was not signed with it.

#include <string>

#include "fuzz_support.h"
#include "nkbase/signature.h"
#include "nkupdate/manifest.h"

namespace mf = nkupdate::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nkfuzz::as_text(data, size);
  static const auto key = mf::public_key("opePQm+5/aJsatO2V+RYB25SxG3wkls4y6hs4U0Ql9c=");
  NKFUZZ_CHECK(key.has_value());
  (void)mf::verify(text, *key, 0);

  auto envelope = mf::parse_envelope(text);
  if (!envelope) return 0;
  auto written = mf::envelope_text(*envelope);
  NKFUZZ_CHECK(written.has_value());
  auto reread = mf::parse_envelope(*written);
  NKFUZZ_CHECK(reread && reread->payload == envelope->payload &&
               reread->signature == envelope->signature);

  (void)nkbase::signature::decode_base64(envelope->signature);
  auto payload = nkbase::signature::decode_base64(envelope->payload);
  if (!payload) return 0;
  auto manifest = mf::parse_manifest(*payload);
  if (!manifest) return 0;
  for (const auto& release : manifest->releases) (void)release.validate();
  (void)mf::select(*manifest, "0.0.1", {}, "macos", "x86_64", "14.5");
  return 0;
}
