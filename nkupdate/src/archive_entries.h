#pragma once

// The package's entries as the extractor sees them, over libzip: one entry per exact name,
// names decoded strictly, Unix modes derived from the external attributes, only the stored and
// deflate methods, no encryption, and the CRC-32 checked when an entry's content ends.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::archive {

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// One entry with its content reader open.
class Entry {
 public:
  // UTF-8 text; a NUL in the stored name stays visible as U+0000.
  const std::string& name() const { return name_; }
  // The name ends in "/" or "\".
  bool is_directory() const { return is_directory_; }
  std::uint64_t declared_size() const { return declared_size_; }
  // Absent when the external attributes are zero or the entry comes from neither MS-DOS nor Unix.
  std::optional<std::uint32_t> mode() const { return mode_; }

  // Reads decompressed content; 0 at its end, and also when libzip finds at the end that the
  // length differs from the declared size, so that the caller's own length test names it.
  // Fails with libzip's message, among them a CRC-32 mismatch at the end of the content.
  Result<std::size_t> read(std::span<std::byte> buffer);

 private:
  friend class Package;
  std::string name_;
  bool is_directory_ = false;
  std::uint64_t declared_size_ = 0;
  std::optional<std::uint32_t> mode_;
  std::uint64_t delivered_ = 0;
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
};

// An opened package.
class Package {
 public:
  // Opens the file read-only with libzip. The system's error, or libzip's message for anything
  // that is no single-disk ZIP with consistent records.
  static Result<Package> open(const std::string& path);

  // Entries, one per distinct exact name.
  std::size_t count() const { return slots_.size(); }

  // Entry `index` (< count()): its first record's position, its last record's data. Fails with
  // libzip's message for an unsupported method, encryption or a bad local header, and on a
  // Unicode path field that does not fit the stored name.
  Result<Entry> entry(std::size_t index);

 private:
  struct Slot {
    zip_uint64_t record = 0;
    std::optional<std::string> unicode_name;
    bool unicode_mismatch = false;
    bool stored_nul = false;
  };
  std::unique_ptr<zip_t, ZipClose> archive_;
  std::vector<Slot> slots_;
};

}  // namespace nkupdate::archive
