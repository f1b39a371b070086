#include "nkbase/digest.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <vector>

#include "nkbase/fs.h"
#include "nkbase/stop.h"

namespace nkbase::digest {
namespace {

constexpr std::size_t kReadSize = 65'536;

Error openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  if (code == 0) return Error(std::string(what) + " failed");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(text);
}

EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void Sha256::Free::operator()(void* context) const { EVP_MD_CTX_free(as_context(context)); }

Result<Sha256> Sha256::create() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return fail(openssl_error("EVP_MD_CTX_new"));
  Sha256 hasher(context);
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
    return fail(openssl_error("EVP_DigestInit_ex"));
  return hasher;
}

Result<void> Sha256::update(std::span<const std::byte> data) {
  if (EVP_DigestUpdate(as_context(context_.get()), data.data(), data.size()) != 1)
    return fail(openssl_error("EVP_DigestUpdate"));
  return {};
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(as_context(context_.get()), digest.data(), &length) != 1 ||
      length != digest.size())
    return fail(openssl_error("EVP_DigestFinal_ex"));
  return digest;
}

Result<Sha256Digest> sha256_file(int fd, const std::function<void(std::uint64_t)>& read_so_far) {
  auto hasher = NK_TRY(Sha256::create());
  NK_TRY(fs::seek(fd, 0));
  std::vector<std::byte> buffer(kReadSize);
  std::uint64_t total = 0;
  for (;;) {
    if (stop::requested()) return fail(stop::stopped());
    std::size_t n = NK_TRY(fs::read_some(fd, buffer));
    if (n == 0) break;
    NK_TRY(hasher.update(std::span(buffer).first(n)));
    total += n;
    if (read_so_far) read_so_far(total);
  }
  return hasher.finish();
}

Result<std::string> sha256_file_hex(const std::string& path) {
  auto file = NK_TRY(fs::Fd::open(path, O_RDONLY));
  return to_hex(NK_TRY(sha256_file(file.get())));
}

std::string sha256_hex(std::string_view bytes) {
  auto hasher = Sha256::create();
  if (!hasher || !hasher->update(std::as_bytes(std::span(bytes)))) return {};
  auto digest = hasher->finish();
  return digest ? to_hex(*digest) : std::string();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

}  // namespace nkbase::digest
