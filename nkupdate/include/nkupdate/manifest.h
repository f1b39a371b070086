#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nkupdate/error.h"
#include "nkupdate/progress.h"

namespace nkupdate::manifest {

// One build on offer. Members in the order of the record's JSON form.
struct Release {
  std::string id;
  std::string version;
  std::string platform;
  std::string arch;
  std::string min_os;
  std::uint32_t min_launcher = 0;
  std::uint64_t size = 0;
  std::uint64_t unpacked_size = 0;
  std::string sha256;
  std::string url;
  std::string notes;

  // Checks the release rules in their fixed order; the first failing rule's error.
  Result<void> validate() const;

  bool operator==(const Release&) const = default;
};

// The signed document inside an envelope's payload.
struct Manifest {
  std::uint32_t format = 0;
  std::string channel = "stable";
  std::int64_t expires_at = 0;
  std::vector<Release> releases;
};

// The served document: Base64 payload and its Base64 Ed25519 signature.
struct Envelope {
  std::string payload;
  std::string signature;
};

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const OsVersion&) const = default;
};

// An https address with a host and no "@" anywhere; the URI parser's message when it is no URI,
// else "更新地址必须为 HTTPS".
Result<void> validate_url(std::string_view url);

// Dotted unsigned 32-bit numbers, at most three, missing ones zero. Fails with the integer
// parser's message for the first bad piece, else "系统版本无效" for more than three.
Result<OsVersion> parse_os_version(std::string_view text);

// The 32 bytes of `hex` (64 hexadecimal digits, either case). Fails with "更新摘要无效" when
// the length is wrong, else with a message naming the first bad character and its index.
Result<std::array<std::uint8_t, 32>> decode_sha256(std::string_view hex);

// An Ed25519 public key that decodes to a point of the curve.
struct PublicKey {
  std::array<std::uint8_t, 32> bytes{};
};

// The key from its Base64 text, white space around it ignored. Fails with the Base64 decoder's
// message, "更新公钥必须为 32 字节", or the verifier's message for bytes that are no point.
Result<PublicKey> public_key(std::string_view text);

// The JSON text forms of the records, as the publisher writes them and the installer reads
// them. Reading is strict (duplicate or unknown members, a byte-order mark or trailing text
// refused) and fails with the JSON reader's message; writing fails with the JSON writer's
// message when a text is not UTF-8. The written forms are compact, members in table order.
Result<Manifest> parse_manifest(std::string_view text);
Result<Envelope> parse_envelope(std::string_view text);
Result<std::string> manifest_text(const Manifest& manifest);
Result<std::string> envelope_text(const Envelope& envelope);

// Largest manifest document accepted, in bytes.
inline constexpr std::size_t kMaxDocumentSize = 262144;

// The manifest of a served document, once its signature over the exact payload bytes verifies
// with `key`, its channel is known, its format is 1, it expires after `now` (seconds since the
// epoch), and every release is valid. Fails with the first failing check's message; nothing in
// the payload is read before the signature verifies.
Result<Manifest> verify(std::string_view document, const PublicKey& key, std::int64_t now);

// The newest release for `platform`/`arch` above `current_version`, not excluded by id, whose
// min_os `system_version` meets; the last one in document order among equals. std::nullopt
// when none suits. Fails with the version parsers' messages, the two arguments first.
Result<std::optional<Release>> select(const Manifest& manifest, std::string_view current_version,
                                      const std::vector<std::string>& excluded,
                                      std::string_view platform, std::string_view arch,
                                      std::string_view system_version);

}  // namespace nkupdate::manifest

// Package check, used after a download.
namespace nkupdate::manifest {

// Succeeds when the file at `path` holds exactly `release.size` bytes whose SHA-256 matches
// `release.sha256` (either letter case). Fails with the operating system's error,
// "更新包长度不一致" or "更新包校验失败，请重新下载"; the file is never changed. Reports the verify
// phase through `progress`.
Result<void> verify_package(const std::string& path, const Release& release,
                            const progress::Callback& progress = {});

}  // namespace nkupdate::manifest
