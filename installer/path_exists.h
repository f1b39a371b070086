#pragma once

#include <string>

namespace installer {

// True when the path's own metadata can be read without following a final symbolic link, so a
// dangling link exists; false on any error.
bool path_exists(const std::string& path);

}  // namespace installer
