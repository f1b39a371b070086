#include "archive_names.h"

#include <zlib.h>

#include <array>
#include <cstdint>

#include "archive_zip_format.h"
#include "nkbase/text.h"

namespace nkupdate::archive {
namespace {

// Code page 437 as the PC showed it: symbols for the control bytes 0x01-0x1F and 0x7F.
constexpr std::array<std::uint16_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr std::uint16_t kDelete = 0x2302;
constexpr std::array<std::uint16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

bool plain_ascii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if ((c < 0x20 || c > 0x7f) && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

void append_cp437(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x20)
      append_utf8(out, kLow[c]);
    else if (c == 0x7f)
      append_utf8(out, kDelete);
    else if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      append_utf8(out, kHigh[c - 0x80]);
  }
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

NameText append_name(std::string& out, const zip::CentralRecord& record) {
  const bool flagged = (record.flags & zip::kFlagUtf8) != 0;
  if (flagged && !nkbase::text::check_utf8(record.name)) return NameText::not_utf8;
  bool mismatch = false;
  if (const auto& field = record.unicode_path) {
    if (field->name_crc == crc32_of(record.name) && nkbase::text::check_utf8(field->utf8)) {
      out += field->utf8;
      return NameText::read;
    }
    mismatch = true;
  }
  if (flagged || plain_ascii(record.name))
    out += record.name;
  else
    append_cp437(out, record.name);
  return mismatch ? NameText::unicode_path_mismatch : NameText::read;
}

}  // namespace nkupdate::archive
