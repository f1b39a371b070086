#include "archive_zip_directory.h"

#include <cstring>
#include <string_view>

#include "nkbase/fs.h"

namespace nkupdate::archive {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kMax32 = 0xffffffff;

Error inconsistent() { return Error("Zip archive inconsistent"); }

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const std::size_t got =
      NK_TRY(nkbase::fs::read_at(fd, std::as_writable_bytes(std::span(bytes)), offset));
  if (got < length) return fail(inconsistent());
  return bytes;
}

std::optional<RawRecord::UnicodePath> unicode_path(std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    std::size_t length = le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    std::string_view data = extra.substr(at + 4, length);
    // Only version 1 is defined; other versions are ignored, as by every reader.
    if (id == kUnicodePathId && length >= 5 && data[0] == 1)
      return RawRecord::UnicodePath{static_cast<std::uint32_t>(le(data, 1, 4)),
                                    std::string(data.substr(5))};
    at += 4 + length;
  }
  return std::nullopt;
}

// The local header offset of a central record: its own field, or the ZIP64 extra field's
// when that reads 0xffffffff. The extra field holds, in this order, only the values whose own
// field is full: uncompressed size, compressed size, offset.
std::uint64_t local_offset(std::string_view record, std::string_view extra) {
  std::uint64_t offset = le(record, 42, 4);
  if (offset != kMax32) return offset;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    std::size_t length = le(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64ExtraId) {
      std::size_t skip =
          (le(record, 24, 4) == kMax32 ? 8 : 0) + (le(record, 20, 4) == kMax32 ? 8 : 0);
      if (skip + 8 <= length) return le(extra, at + 4 + skip, 8);
      break;
    }
    at += 4 + length;
  }
  return offset;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

std::optional<Directory> locate(int fd, std::uint64_t file_size, const std::string& tail,
                                std::uint64_t tail_offset, std::size_t end_at) {
  Directory dir{le(tail, end_at + 16, 4), le(tail, end_at + 12, 4), le(tail, end_at + 10, 2)};
  std::uint64_t end_offset = tail_offset + end_at;
  if (end_offset >= kLocatorSize) {
    auto locator = read_at(fd, end_offset - kLocatorSize, kLocatorSize);
    if (locator && le(*locator, 0, 4) == kZip64LocatorSignature) {
      std::uint64_t at = le(*locator, 8, 8);
      if (at > file_size || file_size - at < kZip64EndSize) return std::nullopt;
      auto end64 = read_at(fd, at, kZip64EndSize);
      if (!end64 || le(*end64, 0, 4) != kZip64EndSignature) return std::nullopt;
      dir = Directory{le(*end64, 48, 8), le(*end64, 40, 8), le(*end64, 32, 8)};
    }
  }
  if (dir.offset > file_size || dir.size > file_size - dir.offset) return std::nullopt;
  return dir;
}

}  // namespace

Result<std::optional<std::vector<RawRecord>>> read_raw_records(int fd, std::size_t candidate) {
  std::uint64_t file_size = NK_TRY(nkbase::fs::file_size(fd));
  if (file_size < kEndSize) return fail(inconsistent());
  const std::uint64_t tail_length = std::min<std::uint64_t>(file_size, kEndSize + 0xffff);
  const std::uint64_t tail_offset = file_size - tail_length;
  auto tail = NK_TRY(read_at(fd, tail_offset, tail_length));

  std::size_t end_at = tail.size() - kEndSize + 1;
  for (std::size_t seen = 0;;) {
    if (end_at == 0) return fail(inconsistent());
    --end_at;
    if (le(tail, end_at, 4) == kEndSignature && seen++ == candidate) break;
  }
  auto dir = locate(fd, file_size, tail, tail_offset, end_at);
  if (!dir) return std::nullopt;
  auto bytes = NK_TRY(read_at(fd, dir->offset, dir->size));

  std::vector<RawRecord> records;
  // Each record takes at least its fixed part, which bounds what a forged count can reserve.
  records.reserve(std::min<std::uint64_t>(dir->count, bytes.size() / kCentralSize));
  std::string_view view(bytes);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (view.size() - at < kCentralSize || le(view, at, 4) != kCentralSignature)
      return std::nullopt;
    std::size_t name_length = le(view, at + 28, 2);
    std::size_t extra_length = le(view, at + 30, 2);
    std::size_t comment_length = le(view, at + 32, 2);
    std::size_t length = kCentralSize + name_length + extra_length + comment_length;
    if (view.size() - at < length) return std::nullopt;
    RawRecord record;
    record.name = view.substr(at + kCentralSize, name_length);
    const std::string_view extra = view.substr(at + kCentralSize + name_length, extra_length);
    record.unicode_path = unicode_path(extra);
    record.flags = static_cast<std::uint16_t>(le(view, at + 8, 2));
    record.local_offset = local_offset(view.substr(at, kCentralSize), extra);
    records.push_back(std::move(record));
    at += length;
  }
  return records;
}

Result<bool> local_flags_match(int fd, const RawRecord& record) {
  std::string header(kLocalSize, '\0');
  const std::size_t got = NK_TRY(
      nkbase::fs::read_at(fd, std::as_writable_bytes(std::span(header)), record.local_offset));
  if (got < kLocalSize) return false;  // beyond the end of the file
  return le(header, 0, 4) == kLocalSignature && le(header, 6, 2) == record.flags;
}

}  // namespace nkupdate::archive
