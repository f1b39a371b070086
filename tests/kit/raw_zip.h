#pragma once

// A ZIP writer for hostile archives that libraries refuse to write: any name bytes, flags,
// host system and external attributes, repeated names, wrong CRCs, lying sizes, unsupported
// methods, extra fields and ZIP64 records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nktest {

inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostNtfs = 10;
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

struct RawEntry {
  std::string name;  // stored bytes, as is
  std::string content;
  // 0 stored, 8 deflate (compressed here); any other method stores `content` unchanged.
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint8_t host = kHostUnix;
  std::uint32_t external_attributes = 0100644u << 16;
  // Extra fields of both headers, after the writer's own ZIP64 field.
  std::string extra;
  // The central record's comment.
  std::string comment;
  std::optional<std::uint32_t> crc;            // default: CRC-32 of `content`
  std::optional<std::uint64_t> declared_size;  // default: content's length
  // The data as stored, instead of `content` compressed by `method`.
  std::optional<std::string> stored_data;
  // Where the local header is to disagree with the central record: its own name, extra
  // fields, flags, method and uncompressed size.
  struct {
    std::optional<std::string> name;
    std::optional<std::string> extra;
    std::optional<std::uint16_t> flags;
    std::optional<std::uint16_t> method;
    std::optional<std::uint64_t> declared_size;
  } local;
};

// External attributes of a Unix-made entry with `mode`.
constexpr std::uint32_t unix_attributes(std::uint32_t mode) { return mode << 16; }

// A stored file entry, Unix mode 0100644.
RawEntry raw_file(std::string name, std::string content);

// An Info-ZIP Unicode path extra field (0x7075) for `stored_name` naming `utf8`, recording
// `name_crc` or the CRC-32 of `stored_name`.
std::string unicode_path_field(const std::string& stored_name, const std::string& utf8,
                               std::optional<std::uint32_t> name_crc = std::nullopt);

// The archive's bytes; with `zip64` every size, offset and count goes into ZIP64 records.
std::string raw_zip(const std::vector<RawEntry>& entries, bool zip64 = false);

// raw_zip written to `path`.
void write_raw_zip(const std::string& path, const std::vector<RawEntry>& entries,
                   bool zip64 = false);

}  // namespace nktest
