#include "nkrelease/keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "nkbase/fs.h"
#include "nkbase/signature.h"
#include "nkrelease/concerning.h"

namespace nkrelease {
namespace {

void init_sodium() {
  // Fails only when the system has no random source; nothing can be signed then.
  if (sodium_init() < 0) std::abort();
}

nkupdate::Result<void> write_new_file(const std::string& path, const std::string& content) {
  auto file = NK_TRY(nkrelease::concerning(
      path, nkbase::fs::Fd::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)));
  auto written = [&]() -> nkupdate::Result<void> {
    // The mode is set again in case a umask took bits away that 0600 asked for.
    if (nkbase::fs::retry_eintr([&] { return ::fchmod(file.get(), 0600); }) != 0)
      return nkupdate::fail(nkupdate::Error::from_errno(errno));
    NK_TRY(nkbase::fs::write_all(file.get(), std::as_bytes(std::span(content))));
    return nkbase::fs::full_sync(file.get());
  }();
  // A half-written key file must not pass for a key later.
  if (!written) ::unlink(path.c_str());
  return nkrelease::concerning(path, std::move(written));
}

nkupdate::Result<KeyPair> read_secret_key(const std::string& path) {
  auto file = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY));
  std::string text(200, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    auto got = NK_TRY(
        nkbase::fs::read_some(file.get(), std::as_writable_bytes(std::span(text).subspan(length))));
    if (got == 0) break;
    length += got;
  }
  text.resize(length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto bytes = nkbase::signature::decode_base64(text);
  sodium_memzero(text.data(), text.size());
  if (!bytes || bytes->size() != 64) return nkupdate::fail("invalid secret key file");
  KeyPair keys;
  std::memcpy(keys.secret_key.data(), bytes->data(), 64);
  sodium_memzero(bytes->data(), bytes->size());
  init_sodium();
  crypto_sign_ed25519_sk_to_pk(keys.public_key.data(), keys.secret_key.data());
  // The file holds the seed and the public key; a changed character in either would sign
  // manifests that no installer accepts, and only show as a failed check of the result.
  KeyPair derived;
  crypto_sign_seed_keypair(derived.public_key.data(), derived.secret_key.data(),
                           keys.secret_key.data());
  const bool belong = sodium_memcmp(derived.public_key.data(), keys.public_key.data(), 32) == 0;
  sodium_memzero(derived.secret_key.data(), derived.secret_key.size());
  if (!belong) {
    sodium_memzero(keys.secret_key.data(), keys.secret_key.size());
    return nkupdate::fail("damaged secret key: its two halves do not belong together");
  }
  return keys;
}

}  // namespace

KeyPair generate_key_pair() {
  init_sodium();
  KeyPair keys;
  crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
  return keys;
}

KeyPair key_pair_from_seed(const std::array<std::uint8_t, 32>& seed) {
  init_sodium();
  KeyPair keys;
  crypto_sign_seed_keypair(keys.public_key.data(), keys.secret_key.data(), seed.data());
  return keys;
}

std::string public_key_text(const KeyPair& keys) {
  return nkbase::signature::encode_base64(
      {reinterpret_cast<const char*>(keys.public_key.data()), keys.public_key.size()});
}

nkupdate::Result<void> write_key_files(const KeyPair& keys, const std::string& secret_path,
                                       const std::string& public_path) {
  std::string secret = nkbase::signature::encode_base64(
      {reinterpret_cast<const char*>(keys.secret_key.data()), keys.secret_key.size()});
  auto written = write_new_file(secret_path, secret + "\n");
  sodium_memzero(secret.data(), secret.size());
  if (!written) return written;
  auto written_public = write_new_file(public_path, public_key_text(keys) + "\n");
  if (!written_public) ::unlink(secret_path.c_str());
  return written_public;
}

nkupdate::Result<KeyPair> read_secret_key_file(const std::string& path) {
  return nkrelease::concerning(path, read_secret_key(path));
}

std::optional<unsigned> readable_by_others(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
    return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 07777);
}

}  // namespace nkrelease
