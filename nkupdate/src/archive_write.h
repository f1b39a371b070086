#pragma once

// Writing one file entry's content.

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive_entries.h"
#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

// Copies the content of `info` into the open file `out` through `buffer`, taking at most
// `limit` bytes from the entry, and hands the file to `sync`. Fails with "解压长度不一致" when
// the bytes written differ from the declared size, with the reader's or the system's error, or
// with nkbase::stop::stopped() before the next buffer once a stop is asked for.
Result<void> write_content(Contents& contents, const EntryInfo& info, int out,
                           std::span<std::byte> buffer, std::uint64_t limit,
                           const nkbase::fs::SyncGroup& sync);

}  // namespace nkupdate::archive
