#pragma once

// The package's entries as the unpack sees them. The central directory is read once, each
// record and its local header checked, and only what the unpack needs of an entry is kept: its
// name, sizes, CRC-32, method, mode and where its data lies. Any thread reads an entry's data
// through the one open descriptor with positioned reads.
//
// Read here rather than with libzip: a libzip archive keeps the whole central directory in
// memory (names, extra fields and comments of every entry) and serves one thread at a time, so
// each worker needed a copy of its own; a directory swollen by comments then cost tens of
// megabytes per worker. zlib still inflates, and checks nothing: the CRC-32 and length tests are
// the content reader's (archive_content.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

// Where an entry's data lies and what it must hold.
struct ContentPlace {
  std::uint64_t offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  // Deflated; stored otherwise (other methods never get this far).
  bool deflated = false;
};

// What the rules look at in one entry.
struct EntryInfo {
  // UTF-8 text; a NUL stored in the name stays U+0000. Valid while the package lives.
  std::string_view name;
  // The name ends in "/" or "\".
  bool is_directory = false;
  std::uint64_t declared_size = 0;
  // Absent when the external attributes are zero or the entry comes from neither MS-DOS nor Unix.
  std::optional<std::uint32_t> mode;
  ContentPlace content;
};

class Package {
 public:
  // Opens the file read-only and reads its central directory, checking every record and its
  // local header; names flagged as UTF-8 must be. Beyond `max_entries` distinct names the records
  // are still checked but no longer kept, and count() says max_entries + 1. Fails with the
  // system's error, or with the reader's: "Not a zip archive", "Zip archive inconsistent",
  // "Multi-disk zip archives not supported".
  static Result<Package> open(const std::string& path, std::size_t max_entries);

  // Entries, one per distinct name: at the position of the name's first record, with its last
  // record's data.
  std::size_t count() const { return too_many_ ? max_entries_ + 1 : entries_.size(); }

  // Entry `index` (< count() <= max_entries). Fails with "Encryption method not supported",
  // "Compression method not supported" (neither stored nor deflated), or "Unicode path extra
  // field does not match the entry name".
  Result<EntryInfo> info(std::size_t index) const;

  // The name of entry `index` alone, as in info().
  std::string_view name(std::size_t index) const;

  // The package's descriptor, for positioned reads of entries' data from any thread.
  int fd() const { return file_.get(); }

 private:
  enum class Refusal : std::uint8_t { none, encrypted, method, unicode_path };
  struct Entry {
    std::uint64_t data_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t declared_size = 0;
    std::uint64_t name_at = 0;
    std::uint32_t name_length = 0;
    std::uint32_t crc = 0;
    std::uint32_t mode = 0;
    bool has_mode = false;
    bool is_directory = false;
    bool deflated = false;
    Refusal refusal = Refusal::none;
  };

  struct NameHash;
  struct SameName;

  nkbase::fs::Fd file_;
  std::vector<Entry> entries_;
  // Every kept name, one after another.
  std::string names_;
  std::size_t max_entries_ = 0;
  bool too_many_ = false;
};

}  // namespace nkupdate::archive
