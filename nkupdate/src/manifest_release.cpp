#include <algorithm>

#include "nkbase/semver.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {
namespace {

constexpr std::size_t kMaxIdLength = 80;
constexpr std::uint32_t kLauncherVersion = 1;
constexpr std::uint64_t kMaxSize = 2147483648ULL;
constexpr std::uint64_t kMaxUnpackedSize = 17179869184ULL;
constexpr std::size_t kMaxNotesLength = 16000;

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The character as the message shows it: printable ASCII as itself, other bytes in hex.
std::string shown(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  static const char digits[] = "0123456789abcdef";
  return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One piece of a system version: optional '+', then decimal digits, at most 2^32 - 1.
Result<std::uint32_t> parse_u32(std::string_view piece) {
  if (piece.empty()) return fail("cannot parse an integer from empty text");
  std::string_view digits = piece.front() == '+' ? piece.substr(1) : piece;
  if (digits.empty()) return fail("invalid digit in integer \"" + std::string(piece) + "\"");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit in integer \"" + std::string(piece) + "\"");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL)
      return fail("integer \"" + std::string(piece) + "\" too large for 32 bits");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<OsVersion> parse_os_version(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    numbers.push_back(NK_TRY(parse_u32(piece)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() > 3) return fail("系统版本无效");
  numbers.resize(3, 0);
  return OsVersion{numbers[0], numbers[1], numbers[2]};
}

// Written out because the message must name the offending character and its index, which the
// library decoders do not report.
Result<std::array<std::uint8_t, 32>> decode_sha256(std::string_view hex) {
  std::array<std::uint8_t, 32> bytes{};
  if (hex.size() != 64) return fail("更新摘要无效");
  for (std::size_t i = 0; i < hex.size(); ++i) {
    int value = hex_value(hex[i]);
    if (value < 0)
      return fail("invalid hexadecimal character " + shown(hex[i]) + " at index " +
                  std::to_string(i));
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | value);
  }
  return bytes;
}

Result<void> Release::validate() const {
  if (id.empty() || id.size() > kMaxIdLength || !std::all_of(id.begin(), id.end(), id_char))
    return fail("构建标识无效");
  NK_TRY(nkbase::semver::parse(version));
  NK_TRY(parse_os_version(min_os));
  if ((platform != "macos" && platform != "windows") || (arch != "x86_64" && arch != "aarch64"))
    return fail("平台无效");
  if (min_launcher > kLauncherVersion) return fail("启动器版本不支持此更新");
  if (size < 1 || size > kMaxSize || unpacked_size < 1 || unpacked_size > kMaxUnpackedSize)
    return fail("更新包大小无效");
  NK_TRY(decode_sha256(sha256));
  NK_TRY(validate_url(url));
  if (notes.size() > kMaxNotesLength) return fail("更新说明过长");
  return {};
}

}  // namespace nkupdate::manifest
