#pragma once

// What a test asks of a path, without following a final symbolic link.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nktest {

// Something (even a dangling link) is at `path`.
bool exists(const std::string& path);
// The permission bits of what is at `path`; all bits set when nothing is there.
mode_t mode_of(const std::string& path);
// The whole content of the regular file at `path`; std::nullopt when it cannot be read.
std::optional<std::string> content_of(const std::string& path);
// The names directly inside `dir`, sorted; empty when it cannot be listed.
std::vector<std::string> names_in(const std::string& dir);

}  // namespace nktest
