#pragma once

// Where a ZIP file's central directory lies, from the records that end the file.

#include <cstdint>

#include "nkupdate/error.h"

namespace nkupdate::archive::zip {

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// The central directory named by the end-of-central-directory record whose comment reaches
// exactly to the end of the file (the last such record when several would), with the ZIP64 end
// record's values when a ZIP64 locator stands right before it. Fails with "Not a zip archive"
// when no such record ends the file; "Multi-disk zip archives not supported" for an archive
// spread over disks; "Zip archive inconsistent" when the ZIP64 records are malformed or disagree
// with the plain one, or when the directory does not end right where the end records begin. The
// system's error when the file cannot be read.
Result<DirectoryPlace> locate_directory(int fd, std::uint64_t file_size);

}  // namespace nkupdate::archive::zip
