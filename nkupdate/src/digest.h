#pragma once

// SHA-256 of files, streamed, for the publisher's tools, the seal stand-in and the checks.

#include <string>

#include "nkupdate/error.h"

namespace nkupdate::digest {

// Lower-case hex SHA-256 of the whole file at `path`. The system's error when it cannot be
// opened or read; "SHA-256 failed" when the digest library refuses.
Result<std::string> sha256_file_hex(const std::string& path);

}  // namespace nkupdate::digest
