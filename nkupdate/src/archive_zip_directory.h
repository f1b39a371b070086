#pragma once

// The records of a ZIP file's central directory, read one at a time through a bounded window
// (whatever the directory's size, comments and extra fields included), and the local header of
// each checked against its record.

#include <cstdint>
#include <optional>
#include <string_view>

#include "archive_file_window.h"
#include "archive_zip_end.h"
#include "nkupdate/error.h"

namespace nkupdate::archive::zip {

// An Info-ZIP Unicode path field (0x7075), version 1: the CRC-32 of the stored name it stands
// for, and the name in UTF-8.
struct UnicodePath {
  std::uint32_t name_crc = 0;
  std::string_view utf8;
  bool operator==(const UnicodePath&) const = default;
};

// One central-directory record, ZIP64 values in place. Its views point into the reader's window
// and last until the next record is read.
struct CentralRecord {
  // The system the entry was made on: the upper byte of "version made by".
  std::uint8_t host = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  // DOS time and date as stored.
  std::uint32_t modified = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint32_t external_attributes = 0;
  // The name bytes as stored, NUL bytes included.
  std::string_view name;
  // The first version-1 Unicode path field, when the record has one.
  std::optional<UnicodePath> unicode_path;
};

class CentralDirectory {
 public:
  CentralDirectory(int fd, const DirectoryPlace& place);

  // The next record; nullopt after the last. Fails with "Zip archive inconsistent" for a
  // malformed record or extra field, a ZIP64 value missing from its extra field, or records that
  // do not fill the directory exactly; "Multi-disk zip archives not supported" for a record of
  // another disk; the system's error when reading fails.
  Result<std::optional<CentralRecord>> next();

 private:
  FileWindow window_;
  DirectoryPlace place_;
  std::uint64_t at_ = 0;
  std::uint64_t read_ = 0;
};

// Checks the local header of `record` and returns where the entry's data begins. Fails with
// "Zip archive inconsistent" when the header is not where the record says, or disagrees with it
// in its version needed (higher), flags, method, time, name bytes, Unicode path field, CRC-32 or
// sizes (with a data descriptor, a local CRC-32 or size may also be 0), or when the data would
// run into the central directory at `directory_offset`; the system's error when reading fails.
Result<std::uint64_t> check_local_header(FileWindow& window, const CentralRecord& record,
                                         std::uint64_t directory_offset);

}  // namespace nkupdate::archive::zip
