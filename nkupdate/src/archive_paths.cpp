#include "archive_paths.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nkupdate::archive {
namespace {

constexpr std::string_view kTop = "payload/";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool reserved_device(std::string_view component) {
  static constexpr std::array<std::string_view, 22> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string stem(component.substr(0, component.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

}  // namespace

Result<std::string_view> relative_path(std::string_view name) {
  if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos ||
      name.find("//") != std::string_view::npos || name.find("/./") != std::string_view::npos ||
      !name.starts_with(kTop))
    return fail("不安全的更新包路径");
  std::string_view relative = name.substr(kTop.size());
  if (relative.starts_with('/')) return fail("更新包路径越界");
  // A first "." segment is kept by components() exactly so that it is caught here.
  auto parts = components(relative);
  if (!parts.empty() && parts.front() == ".") return fail("更新包路径越界");
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return fail("更新包路径越界");
  return relative;
}

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  bool first = true;
  while (!relative.empty()) {
    auto slash = relative.find('/');
    std::string_view segment = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (!segment.empty() && (segment != "." || first)) parts.push_back(segment);
    first = false;
  }
  return parts;
}

std::size_t key_hash(std::string_view relative) {
  // FNV-1a over the key's bytes.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : relative) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 0x100000001b3;
  }
  return static_cast<std::size_t>(hash);
}

bool same_key(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

Result<void> check_portable(std::string_view relative) {
  for (std::string_view part : components(relative)) {
    if (part.back() == ' ' || part.back() == '.' || reserved_device(part))
      return fail("Windows 保留路径");
  }
  return {};
}

}  // namespace nkupdate::archive
