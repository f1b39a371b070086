#pragma once

// Writing one file entry's content, on whichever thread runs it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive_content.h"
#include "archive_entries.h"
#include "archive_workers.h"
#include "nkbase/fs.h"

namespace nkupdate::archive {

// What every thread writing entries shares.
struct WriteRun {
  Failures& failures;
  const nkbase::fs::SyncGroup& sync;
  int package_fd;
  // Bytes taken from any one entry's content at most: the release's unpacked size + 1, so that
  // every valid entry is read to its end and its CRC-32 checked.
  std::uint64_t limit;
  // Declared bytes and files of the entries written whole.
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> files_done{0};
};

// A file entry created and waiting for its content.
struct FileJob {
  std::size_t index = 0;
  EntryInfo info;
  mode_t mode = 0644;
  nkbase::fs::Fd out;
};

// Copies the job's content into its file through `reader` and `buffer`, hands the file to the
// run's flush and sets its mode. Never throws: a failure, "解压长度不一致" when the content's
// length differs from the declared size, an exception included, is recorded under `slot`.
//
// Between buffers it stops when a stop has been asked for (nkbase::stop), or when an earlier
// entry has failed: that entry's error is the unpack's whatever this one does. It writes nothing
// more once any entry has failed (the destination is then removed whatever happens), nor past
// the entry's declared size (the length test then fails whatever follows); in both cases it
// still reads the content on, up to the run's limit, because what ends it (the CRC-32 test at
// its end, a broken stream, the length test) decides which error this entry reports. So the
// bytes written by all threads together never pass the declared sizes, and no thread writes
// more than one buffer after a failure.
void write_entry(WriteRun& run, std::size_t slot, ContentReader& reader,
                 std::span<std::byte> buffer, FileJob& job) noexcept;

}  // namespace nkupdate::archive
