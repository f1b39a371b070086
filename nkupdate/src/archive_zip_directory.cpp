#include "archive_zip_directory.h"

#include "archive_zip_format.h"

namespace nkupdate::archive::zip {
namespace {

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64Id = 0x0001;
constexpr std::uint16_t kUnicodePathId = 0x7075;
// The directory is read in steps of this size; a record (at most 46 + 2 * 65,535 bytes without
// its comment, which is skipped) may take one larger read.
constexpr std::size_t kDirectoryStep = 64 * 1024;

struct ExtraFields {
  std::optional<std::string_view> zip64;
  std::optional<UnicodePath> unicode_path;
};

// The fields a header's extra block holds, each inside the block. A tail too short for a field
// header must be zeros: padding that some writers add. nullopt when malformed.
std::optional<ExtraFields> parse_extra(std::string_view extra) {
  ExtraFields fields;
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    const std::size_t length = le(extra, at + 2, 2);
    if (extra.size() - at - 4 < length) return std::nullopt;
    const std::string_view data = extra.substr(at + 4, length);
    if (id == kZip64Id && !fields.zip64) fields.zip64 = data;
    // Only version 1 is defined; other versions are ignored, as by every reader.
    if (id == kUnicodePathId && !fields.unicode_path && length >= 5 && data[0] == 1)
      fields.unicode_path = UnicodePath{static_cast<std::uint32_t>(le(data, 1, 4)), data.substr(5)};
    at += 4 + length;
  }
  if (extra.substr(at).find_first_not_of('\0') != std::string_view::npos) return std::nullopt;
  return fields;
}

// Reads the ZIP64 values of the fields that hold all ones, in the field's fixed order.
class Zip64Values {
 public:
  explicit Zip64Values(std::optional<std::string_view> field) : field_(field) {}

  // `value` itself, or the next 64-bit value of the field when `value` is `all_ones`; false
  // when the field lacks it.
  bool resolve(std::uint64_t& value, std::uint64_t all_ones, std::size_t width = 8) {
    if (value != all_ones) return true;
    if (!field_ || field_->size() - at_ < width) return false;
    value = le(*field_, at_, width);
    at_ += width;
    return true;
  }

 private:
  std::optional<std::string_view> field_;
  std::size_t at_ = 0;
};

}  // namespace

CentralDirectory::CentralDirectory(int fd, const DirectoryPlace& place)
    : window_(fd, kDirectoryStep), place_(place), at_(place.offset) {}

Result<std::optional<CentralRecord>> CentralDirectory::next() {
  const std::uint64_t end = place_.offset + place_.size;
  if (read_ == place_.count) {
    if (at_ != end) return fail(kInconsistent);
    return std::nullopt;
  }
  if (end - at_ < kCentralSize) return fail(kInconsistent);
  std::string_view fixed = NK_TRY(window_.at(at_, kCentralSize));
  if (fixed.size() < kCentralSize || le(fixed, 0, 4) != kCentralSignature)
    return fail(kInconsistent);
  const std::size_t name_length = le(fixed, 28, 2);
  const std::size_t extra_length = le(fixed, 30, 2);
  const std::size_t comment_length = le(fixed, 32, 2);
  const std::uint64_t length = kCentralSize + name_length + extra_length + comment_length;
  if (end - at_ < length) return fail(kInconsistent);
  // The comment is never read.
  const std::size_t wanted = kCentralSize + name_length + extra_length;
  const std::string_view bytes = NK_TRY(window_.at(at_, wanted));
  if (bytes.size() < wanted) return fail(kInconsistent);

  CentralRecord record;
  record.host = static_cast<std::uint8_t>(le(bytes, 5, 1));
  record.version_needed = static_cast<std::uint16_t>(le(bytes, 6, 2));
  record.flags = static_cast<std::uint16_t>(le(bytes, 8, 2));
  record.method = static_cast<std::uint16_t>(le(bytes, 10, 2));
  record.modified = static_cast<std::uint32_t>(le(bytes, 12, 4));
  record.crc = static_cast<std::uint32_t>(le(bytes, 16, 4));
  record.compressed_size = le(bytes, 20, 4);
  record.size = le(bytes, 24, 4);
  std::uint64_t disk = le(bytes, 34, 2);
  record.external_attributes = static_cast<std::uint32_t>(le(bytes, 38, 4));
  record.local_offset = le(bytes, 42, 4);
  record.name = bytes.substr(kCentralSize, name_length);
  const auto extra = parse_extra(bytes.substr(kCentralSize + name_length, extra_length));
  if (!extra) return fail(kInconsistent);
  record.unicode_path = extra->unicode_path;
  Zip64Values zip64(extra->zip64);
  if (!zip64.resolve(record.size, kMax32) || !zip64.resolve(record.compressed_size, kMax32) ||
      !zip64.resolve(record.local_offset, kMax32) || !zip64.resolve(disk, kMax16, 4))
    return fail(kInconsistent);
  if (disk != 0) return fail(kMultiDisk);

  at_ += length;
  ++read_;
  return record;
}

Result<std::uint64_t> check_local_header(FileWindow& window, const CentralRecord& record,
                                         std::uint64_t directory_offset) {
  const std::uint64_t at = record.local_offset;
  if (at > directory_offset || directory_offset - at < kLocalSize) return fail(kInconsistent);
  const std::string_view fixed = NK_TRY(window.at(at, kLocalSize));
  if (fixed.size() < kLocalSize || le(fixed, 0, 4) != kLocalSignature) return fail(kInconsistent);
  const std::size_t name_length = le(fixed, 26, 2);
  const std::size_t extra_length = le(fixed, 28, 2);
  const std::size_t length = kLocalSize + name_length + extra_length;
  if (directory_offset - at < length) return fail(kInconsistent);
  const std::string_view bytes = NK_TRY(window.at(at, length));
  if (bytes.size() < length) return fail(kInconsistent);

  const auto flags = static_cast<std::uint16_t>(le(bytes, 6, 2));
  if (le(bytes, 4, 2) > record.version_needed || flags != record.flags ||
      le(bytes, 8, 2) != record.method || le(bytes, 10, 4) != record.modified ||
      bytes.substr(kLocalSize, name_length) != record.name)
    return fail(kInconsistent);
  const auto extra = parse_extra(bytes.substr(kLocalSize + name_length, extra_length));
  if (!extra || extra->unicode_path != record.unicode_path) return fail(kInconsistent);

  std::uint64_t crc = le(bytes, 14, 4);
  std::uint64_t compressed_size = le(bytes, 18, 4);
  std::uint64_t size = le(bytes, 22, 4);
  Zip64Values zip64(extra->zip64);
  if (!zip64.resolve(size, kMax32) || !zip64.resolve(compressed_size, kMax32))
    return fail(kInconsistent);
  // With a data descriptor the local header may leave a value 0, to be found after the data.
  const bool deferred = (flags & kFlagDataDescriptor) != 0;
  auto same = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (deferred && local == 0);
  };
  if (!same(crc, record.crc) || !same(compressed_size, record.compressed_size) ||
      !same(size, record.size))
    return fail(kInconsistent);

  const std::uint64_t data = at + length;
  if (directory_offset - data < record.compressed_size) return fail(kInconsistent);
  return data;
}

}  // namespace nkupdate::archive::zip
