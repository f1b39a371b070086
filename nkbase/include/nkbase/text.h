#pragma once

#include <string>
#include <string_view>

#include "nkbase/error.h"

namespace nkbase::text {

// Succeeds when `bytes` is well-formed UTF-8; otherwise names the first bad byte's position.
Result<void> check_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence (its longest valid-looking start) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// `text` (valid UTF-8) without Unicode white space at its start.
std::string_view trim_start_unicode_space(std::string_view text);

// `length` characters drawn at random from A-Z, a-z and 0-9, for names that are then created
// exclusively (a collision only costs another draw).
std::string random_alphanumeric(std::size_t length);

}  // namespace nkbase::text
