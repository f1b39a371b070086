#include "nkbase/text.h"

#include <cstdint>
#include <optional>
#include <random>

namespace nkbase::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF. Written by hand
// because the standard library has no UTF-8 validator and this is all the system needs.
std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = byte(i);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

Result<void> check_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto decoded = decode(bytes, i);
    if (!decoded) return fail("invalid utf-8 sequence at byte " + std::to_string(i));
    i += decoded->length;
  }
  return {};
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto decoded = decode(bytes, i)) {
      out.append(bytes.substr(i, decoded->length));
      i += decoded->length;
      continue;
    }
    // One replacement per maximal start of a sequence, as the Unicode standard recommends.
    std::uint8_t lead = byte(i);
    std::size_t expected = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 1;
    std::size_t k = i + 1;
    if (expected > 1 && k < bytes.size()) {
      std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (byte(k) >= low && byte(k) <= high) {
        ++k;
        while (k < i + expected && k < bytes.size() && (byte(k) & 0xC0) == 0x80) ++k;
      }
    }
    out += "\xEF\xBF\xBD";
    i = k;
  }
  return out;
}

std::string_view trim_start_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_start_unicode_space(text);
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto decoded = decode(text, start);
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string random_alphanumeric(std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Exclusive creation makes a collision harmless, so an ordinary generator suffices; it is
  // seeded per thread from the system's entropy.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text(length, ' ');
  for (char& c : text) c = kAlphabet[pick(engine)];
  return text;
}

}  // namespace nkbase::text
