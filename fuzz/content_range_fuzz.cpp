// The content-range check of a resumed download: the first 16 bytes choose how much of how large
// a file is held, the rest is the server's value. Only the one exact text may be accepted.

#include <charconv>
#include <cstring>
#include <string>

#include "download_resume.h"
#include "fuzz_support.h"

namespace {

// Reads a decimal number without sign or leading zero (but "0") up to `end`.
bool read_number(std::string_view& text, char end, std::uint64_t& out) {
  auto stop = text.find(end);
  std::string_view digits = text.substr(0, stop);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  std::uint64_t held = 0;
  std::uint64_t length = 0;
  std::memcpy(&held, data, 8);
  std::memcpy(&length, data + 8, 8);
  if (length == 0) length = 1;
  held %= length;
  const std::string value(nkfuzz::as_text(data + 16, size - 16));

  NKFUZZ_CHECK(!nkupdate::download::resume_range_matches(std::nullopt, held, length));
  if (!nkupdate::download::resume_range_matches(value, held, length)) return 0;
  std::string_view rest = value;
  NKFUZZ_CHECK(rest.starts_with("bytes "));
  rest.remove_prefix(6);
  std::uint64_t first = 0, last = 0, total = 0;
  NKFUZZ_CHECK(read_number(rest, '-', first) && read_number(rest, '/', last) &&
               read_number(rest, '\0', total) && rest.empty());
  NKFUZZ_CHECK(first == held && last == length - 1 && total == length);
  return 0;
}
