#include "digest.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>

#include "fs.h"

namespace nkupdate::digest {
namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<std::string> sha256_file_hex(const std::string& path) {
  auto file = NK_TRY(fs::Fd::open(path, O_RDONLY));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 failed");
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    std::size_t n = NK_TRY(fs::read_some(file.get(), buffer));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return fail("SHA-256 failed");
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &length) != 1) return fail("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xf]);
  }
  return hex;
}

}  // namespace nkupdate::digest
