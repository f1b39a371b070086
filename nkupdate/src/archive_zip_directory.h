#pragma once

// The raw central-directory records of a ZIP file: the name bytes as stored and the Info-ZIP
// Unicode path field (0x7075). libzip folds that field into the name when its CRC matches and
// drops it silently when it does not, so the archive reader needs the raw records beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::archive {

struct RawRecord {
  // The name bytes of the central record, NUL bytes included.
  std::string name;
  // The general-purpose flags, and where the record's local header starts.
  std::uint16_t flags = 0;
  std::uint64_t local_offset = 0;
  // The first well-formed version-1 Unicode path field, when the record has one.
  struct UnicodePath {
    std::uint32_t name_crc = 0;
    std::string utf8;
  };
  std::optional<UnicodePath> unicode_path;
};

// Every central-directory record reachable from one end-of-central-directory candidate
// (ZIP64 included), in file order; nothing when that candidate leads to malformed records.
// `candidate` counts candidates from the end of the file. Fails with "Zip archive
// inconsistent" when there is no such candidate, or with the system's error when the file
// cannot be read.
Result<std::optional<std::vector<RawRecord>>> read_raw_records(int fd, std::size_t candidate);

// True when the local header of `record` is where the record says and carries the same
// general-purpose flags. libzip's own consistency check compares everything else but the
// flags, and a reader that goes by the local headers reads names, encryption and data
// descriptors by them. Fails with the system's error when the file cannot be read.
Result<bool> local_flags_match(int fd, const RawRecord& record);

}  // namespace nkupdate::archive
