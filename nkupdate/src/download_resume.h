#pragma once

// The check on a resumed download's answer, apart so that it can be fed arbitrary values.

#include <cstdint>
#include <optional>
#include <string>

namespace nkupdate::download {

// True when a 206 answer's content-range `value` continues a file that holds `held` of `size`
// bytes (held < size): exactly "bytes <held>-<size - 1>/<size>", nothing else.
bool resume_range_matches(const std::optional<std::string>& value, std::uint64_t held,
                          std::uint64_t size);

}  // namespace nkupdate::download
