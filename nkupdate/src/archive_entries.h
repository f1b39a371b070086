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

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// What the rules look at in one entry.
struct EntryInfo {
  // UTF-8 text; a NUL in the stored name stays visible as U+0000.
  std::string name;
  // The name ends in "/" or "\".
  bool is_directory = false;
  std::uint64_t declared_size = 0;
  // Absent when the external attributes are zero or the entry comes from neither MS-DOS nor Unix.
  std::optional<std::uint32_t> mode;
  // Where its data lies, for Contents::open.
  zip_uint64_t record = 0;
};

// One entry's content being read.
class Entry {
 public:
  // Reads decompressed content; 0 at its end, and also when libzip finds at the end that the
  // length differs from the declared size, so that the caller's own length test names it.
  // Fails with libzip's message, among them a CRC-32 mismatch at the end of the content.
  Result<std::size_t> read(std::span<std::byte> buffer);

 private:
  friend class Contents;
  std::uint64_t declared_size_ = 0;
  std::uint64_t delivered_ = 0;
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
};

// A reader of entry contents over the package file. A zip_t serves one thread at a time, so
// each thread that reads contents has one of these; all of them read the one open file with
// positioned reads, never moving a shared offset.
class Contents {
 public:
  // The content of the entry at `info.record`. Fails with libzip's message for a bad local
  // header.
  Result<Entry> open(const EntryInfo& info);

 private:
  friend class Package;
  std::shared_ptr<const nkbase::fs::Fd> file_;
  std::unique_ptr<zip_t, ZipClose> archive_;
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
  // libzip's message for an unsupported method or encryption, and on a Unicode path field that
  // does not fit the stored name.
  Result<EntryInfo> info(std::size_t index);

  // The reader this package reads its directory with, for the thread that holds the package.
  Contents& contents() { return contents_; }

  // Another reader of the same open file, for another thread. libzip's message when the
  // directory cannot be read again.
  Result<Contents> another_reader() const;

 private:
  struct Slot {
    zip_uint64_t record = 0;
    std::optional<std::string> unicode_name;
    bool unicode_mismatch = false;
    bool stored_nul = false;
  };
  Contents contents_;
  std::vector<Slot> slots_;
};

}  // namespace nkupdate::archive
