#pragma once

// SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA instructions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "nkbase/error.h"

namespace nkbase::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256. Failures carry OpenSSL's error text.
class Sha256 {
 public:
  static Result<Sha256> create();

  Result<void> update(std::span<const std::byte> data);
  // The digest of everything passed to `update`; the hasher is spent afterwards.
  Result<Sha256Digest> finish();

 private:
  struct Free {
    void operator()(void* context) const;
  };
  explicit Sha256(void* context) : context_(context) {}
  std::unique_ptr<void, Free> context_;
};

// SHA-256 of the open file from offset 0, read 65,536 bytes at a time until a read returns 0.
// Fails with the operating system's error of a read, or OpenSSL's text; with stop::stopped()
// before the next read once a stop is asked for. `read_so_far`, when given, hears the byte count
// after each read.
Result<Sha256Digest> sha256_file(int fd,
                                 const std::function<void(std::uint64_t)>& read_so_far = {});

// Lower-case hex SHA-256 of the whole file at `path`. The system's error when it cannot be
// opened or read, or OpenSSL's text.
Result<std::string> sha256_file_hex(const std::string& path);

// SHA-256 of `bytes` as 64 lower-case hex digits. Empty only when OpenSSL itself fails.
std::string sha256_hex(std::string_view bytes);

// Lowercase hexadecimal text of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace nkbase::digest
