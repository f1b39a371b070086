#pragma once

// libzip over an open file read with positioned reads only, so that several zip_t, one per
// thread, can share one descriptor. libzip's own file source seeks and reads through a stdio
// stream: a shared offset, and a seek before almost every read.

#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::archive {

// Opens the archive in `file`, `size` bytes long, with libzip's `flags` (ZIP_RDONLY implied).
// On failure, the libzip error code: the caller tells ZIP_ER_EXISTS from the rest.
std::expected<zip_t*, int> open_zip(std::shared_ptr<const nkbase::fs::Fd> file, std::uint64_t size,
                                    int flags);

}  // namespace nkupdate::archive
