#pragma once

#include <string>

#include "nkupdate/error.h"

namespace nkrelease {

// The bundle's version: CFBundleShortVersionString of its Contents/Info.plist, XML or binary.
// Fails, naming that file, with the system's error, "not a property list" or "no
// CFBundleShortVersionString text".
nkupdate::Result<std::string> bundle_version(const std::string& bundle);

}  // namespace nkrelease
