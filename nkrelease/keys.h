#pragma once

// The publisher's Ed25519 key pair and its key files.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "nkupdate/error.h"

namespace nkrelease {

struct KeyPair {
  std::array<std::uint8_t, 32> public_key{};
  // libsodium's form: the 32-byte seed followed by the public key.
  std::array<std::uint8_t, 64> secret_key{};
};

// A fresh key pair from the system's random source.
KeyPair generate_key_pair();
// The key pair that `seed` determines (RFC 8032 private key).
KeyPair key_pair_from_seed(const std::array<std::uint8_t, 32>& seed);

// The 44-character Base64 text the installer carries.
std::string public_key_text(const KeyPair& keys);

// Writes the secret key (Base64 of its 64 bytes) and the public key text, each followed by a
// line feed, as new files of mode 0600. Fails with the system's error naming the file, also when
// either file exists already; nothing is left behind on failure.
nkupdate::Result<void> write_key_files(const KeyPair& keys, const std::string& secret_path,
                                       const std::string& public_path);

// The key pair from a secret key file. Fails, naming the file, with the system's error,
// "invalid secret key file", or "damaged secret key: its two halves do not belong together" when
// the public key it holds is not the one its secret half makes (the file's contents are never put
// in a message).
nkupdate::Result<KeyPair> read_secret_key_file(const std::string& path);

// The permission bits of the file at `path` when users other than its owner may read it;
// nothing when they may not, or when it cannot be looked at.
std::optional<unsigned> readable_by_others(const std::string& path);

}  // namespace nkrelease
