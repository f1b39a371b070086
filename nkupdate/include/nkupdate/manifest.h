#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nkupdate/error.h"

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

// Dotted unsigned 32-bit numbers, at most three, missing ones zero.
Result<OsVersion> parse_os_version(std::string_view text);

}  // namespace nkupdate::manifest

// Package check, used after a download.
namespace nkupdate::manifest {

// Succeeds when the file at `path` holds exactly `release.size` bytes whose SHA-256 matches
// `release.sha256` (either letter case). Fails with the operating system's error,
// "更新包长度不一致" or "更新包校验失败，请重新下载"; the file is never changed.
Result<void> verify_package(const std::string& path, const Release& release);

}  // namespace nkupdate::manifest
