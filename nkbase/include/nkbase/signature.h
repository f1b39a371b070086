#pragma once

// Strict Base64 and Ed25519 verification, over libsodium.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "nkbase/error.h"

namespace nkbase::signature {

// Standard-alphabet Base64 with exact padding, zero unused bits and no other character.
// Fails with "invalid Base64 text".
Result<std::string> decode_base64(std::string_view text);
// The padded standard form of `bytes`.
std::string encode_base64(std::string_view bytes);

// Succeeds when `key` can be an Ed25519 verification key: a canonical encoding of a point of
// the curve in its prime-order subgroup. Otherwise fails with "invalid Ed25519 public key: "
// and what is wrong: "non-canonical encoding", "not a point of the curve", "a point of small
// order" or "a point outside the prime-order subgroup".
Result<void> check_key(std::span<const std::uint8_t, 32> key);

// Strict Ed25519 (canonical S, no small-order key or R, no cofactor) of `signature` over
// `message`. Fails with "Ed25519 signature does not verify".
Result<void> check(std::span<const std::uint8_t, 32> key,
                   std::span<const std::uint8_t, 64> signature, std::string_view message);

}  // namespace nkbase::signature
