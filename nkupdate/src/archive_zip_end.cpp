#include "archive_zip_end.h"

#include <algorithm>
#include <span>
#include <string>

#include "archive_zip_format.h"
#include "nkbase/fs.h"

namespace nkupdate::archive::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kMaxComment = 0xffff;

Result<std::string> read_exactly(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const std::size_t got =
      NK_TRY(nkbase::fs::read_at(fd, std::as_writable_bytes(std::span(bytes)), offset));
  if (got < length) return fail(kInconsistent);
  return bytes;
}

// A 32- or 16-bit field of the plain end record either says "see the ZIP64 record" or holds
// the same value.
bool agrees(std::uint64_t plain, std::uint64_t all_ones, std::uint64_t zip64) {
  return plain == all_ones || plain == zip64;
}

}  // namespace

Result<DirectoryPlace> locate_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize) return fail(kNotZip);
  const auto tail_length =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
  const std::uint64_t tail_offset = file_size - tail_length;
  const std::string tail = NK_TRY(read_exactly(fd, tail_offset, tail_length));

  std::size_t end_at = tail_length - kEndSize + 1;
  for (;;) {
    if (end_at == 0) return fail(kNotZip);
    --end_at;
    if (le(tail, end_at, 4) == kEndSignature &&
        end_at + kEndSize + le(tail, end_at + 20, 2) == tail_length)
      break;
  }
  const std::uint64_t end_offset = tail_offset + end_at;
  std::uint64_t this_disk = le(tail, end_at + 4, 2);
  std::uint64_t directory_disk = le(tail, end_at + 6, 2);
  std::uint64_t on_this_disk = le(tail, end_at + 8, 2);
  DirectoryPlace place{le(tail, end_at + 16, 4), le(tail, end_at + 12, 4),
                       le(tail, end_at + 10, 2)};
  std::uint64_t directory_end = end_offset;

  if (end_offset >= kLocatorSize) {
    const std::uint64_t locator_offset = end_offset - kLocatorSize;
    const std::string locator = NK_TRY(read_exactly(fd, locator_offset, kLocatorSize));
    if (le(locator, 0, 4) == kZip64LocatorSignature) {
      if (le(locator, 4, 4) != 0 || le(locator, 16, 4) > 1) return fail(kMultiDisk);
      const std::uint64_t end64_offset = le(locator, 8, 8);
      if (end64_offset > locator_offset || locator_offset - end64_offset < kZip64EndSize)
        return fail(kInconsistent);
      const std::string end64 = NK_TRY(read_exactly(fd, end64_offset, kZip64EndSize));
      // The record's own size field counts what follows its first 12 bytes.
      if (le(end64, 0, 4) != kZip64EndSignature ||
          le(end64, 4, 8) != locator_offset - end64_offset - 12)
        return fail(kInconsistent);
      const DirectoryPlace place64{le(end64, 48, 8), le(end64, 40, 8), le(end64, 32, 8)};
      const std::uint64_t this_disk64 = le(end64, 16, 4);
      const std::uint64_t directory_disk64 = le(end64, 20, 4);
      const std::uint64_t on_this_disk64 = le(end64, 24, 8);
      if (!agrees(this_disk, kMax16, this_disk64) ||
          !agrees(directory_disk, kMax16, directory_disk64) ||
          !agrees(on_this_disk, kMax16, on_this_disk64) ||
          !agrees(place.count, kMax16, place64.count) ||
          !agrees(place.size, kMax32, place64.size) ||
          !agrees(place.offset, kMax32, place64.offset))
        return fail(kInconsistent);
      this_disk = this_disk64;
      directory_disk = directory_disk64;
      on_this_disk = on_this_disk64;
      place = place64;
      directory_end = end64_offset;
    }
  }
  if (this_disk != 0 || directory_disk != 0 || on_this_disk != place.count) return fail(kMultiDisk);
  if (place.offset > directory_end || place.size != directory_end - place.offset)
    return fail(kInconsistent);
  return place;
}

}  // namespace nkupdate::archive::zip
