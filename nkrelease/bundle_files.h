#pragma once

// The contents of a bundle directory as the publisher's tools package and seal them.

#include <string>
#include <vector>

#include "nkupdate/error.h"

namespace nkrelease {

struct BundleItem {
  // Path relative to the bundle, "/"-separated.
  std::string relative;
  bool is_directory = false;
  // Permission bits of the item.
  unsigned mode = 0;
};

// Fails, naming `path`, with the system's error unless it is a directory (or a link to one).
nkupdate::Result<void> require_directory(const std::string& path);

// Every directory and regular file below `bundle`, sorted by path. Fails with the system's
// error naming the bundle or the item, or with "bundle holds a link or special file: <path>" for
// anything else, since neither the package nor the seal may carry one.
nkupdate::Result<std::vector<BundleItem>> list_bundle(const std::string& bundle);

}  // namespace nkrelease
