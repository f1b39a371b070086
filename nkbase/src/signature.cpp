#include "nkbase/signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace nkbase::signature {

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

Result<void> check_key(std::span<const std::uint8_t, 32> key) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  if (crypto_core_ed25519_is_valid_point(key.data()) == 1) return {};
  // libsodium only answers yes or no; the reason is worked out here so the message can say it.
  auto invalid = [](const char* reason) {
    return fail(std::string("invalid Ed25519 public key: ") + reason);
  };
  // y must lie below the field prime 2^255 - 19.
  const bool y_reduced =
      (key[31] & 0x7f) != 0x7f ||
      !std::all_of(key.begin() + 1, key.begin() + 31, [](std::uint8_t b) { return b == 0xff; }) ||
      key[0] < 0xed;
  if (!y_reduced) return invalid("non-canonical encoding");
  // Addition decodes both points and refuses what is not on the curve.
  std::array<std::uint8_t, 32> multiple{};
  if (crypto_core_ed25519_add(multiple.data(), key.data(), key.data()) != 0)
    return invalid("not a point of the curve");
  for (int doubling = 1; doubling < 3; ++doubling)
    crypto_core_ed25519_add(multiple.data(), multiple.data(), multiple.data());
  // Eight times a point of small order is the neutral element, encoded as y = 1.
  std::array<std::uint8_t, 32> neutral{1};
  if (multiple == neutral) return invalid("a point of small order");
  return invalid("a point outside the prime-order subgroup");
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

}  // namespace nkbase::signature
