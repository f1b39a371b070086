#pragma once

// Fields of ZIP records, and the package reader's own error texts.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nkupdate::archive::zip {

// The little-endian value of `width` bytes at `at`; the caller has checked they are there.
inline std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

inline constexpr std::uint32_t kMax32 = 0xffffffff;
inline constexpr std::uint16_t kMax16 = 0xffff;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// Worded as the ZIP library that read packages before, so that what a user may read in the
// alert stays the same.
inline constexpr const char* kNotZip = "Not a zip archive";
inline constexpr const char* kInconsistent = "Zip archive inconsistent";
inline constexpr const char* kMultiDisk = "Multi-disk zip archives not supported";
inline constexpr const char* kCrcMismatch = "CRC error";
inline constexpr const char* kMethodRefused = "Compression method not supported";
inline constexpr const char* kEncryptionRefused = "Encryption method not supported";
inline constexpr const char* kUnicodePathMismatch =
    "Unicode path extra field does not match the entry name";

}  // namespace nkupdate::archive::zip
