#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "nkupdate/error.h"

namespace nkupdate::fs {

// The whole content of the file at `path`. The system's error when opening or a read fails;
// "file larger than <limit> bytes" when it holds more than `limit` bytes (nothing more is read).
Result<std::string> read_whole_file(const std::string& path,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace nkupdate::fs
