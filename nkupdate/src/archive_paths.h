#pragma once

// The path rules an entry name must pass before anything is created for it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::archive {

// The entry's path below "payload/", a view into `name`: empty for the top folder itself. Fails
// with "不安全的更新包路径" or "更新包路径越界".
Result<std::string_view> relative_path(std::string_view name);

// The components of a relative path: empty segments dropped, and "." dropped unless first.
std::vector<std::string_view> components(std::string_view relative);

// The seen-path key is the relative path with A-Z lowered, nothing else folded: its hash, and
// whether two paths have the same key, without making the keys.
std::size_t key_hash(std::string_view relative);
bool same_key(std::string_view a, std::string_view b);

// Fails with "Windows 保留路径" for a component ending in a space or "." or naming a device.
Result<void> check_portable(std::string_view relative);

}  // namespace nkupdate::archive
