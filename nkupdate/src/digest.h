#pragma once

#include <string>
#include <string_view>

namespace nkupdate::digest {

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits, through OpenSSL's EVP interface.
// Empty only when OpenSSL itself fails (out of memory).
std::string sha256_hex(std::string_view bytes);

}  // namespace nkupdate::digest
