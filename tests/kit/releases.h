#pragma once

#include <string>

#include "nkupdate/manifest.h"

namespace nktest {

// A release that passes every rule: macos/x86_64, min_os 14.0, version `version`.
nkupdate::manifest::Release valid_release(const std::string& id = "build-1",
                                          const std::string& version = "1.0.0");

// A format-1 "stable" manifest of `releases` that expires far in the future.
nkupdate::manifest::Manifest manifest_of(std::vector<nkupdate::manifest::Release> releases);

}  // namespace nktest
