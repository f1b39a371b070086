#include "nkbase/signature.h"

#include <sodium.h>

namespace nkupdate::signature {

Result<std::string> decode_base64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // A NULL end pointer makes the decoder refuse the whole text instead of stopping early.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("invalid Base64 text");
  bytes.resize(length);
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

Result<void> check(std::span<const std::uint8_t, 32> key,
                   std::span<const std::uint8_t, 64> signature, std::string_view message) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  if (crypto_sign_verify_detached(signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0)
    return fail("Ed25519 signature does not verify");
  return {};
}

}  // namespace nkupdate::signature
