#pragma once

#include <string>

#include "nkupdate/error.h"
#include "release_contract/identity.h"

namespace nkrelease {

using release_contract::kSealPath;

// Writes the stand-in code seal into `bundle`: {"identifier": <identifier>, "files":
// {<relative path>: <sha256 hex>, ...}} over every regular file except the seal itself,
// replacing an earlier seal. Fails, naming the file, with the system's error or list_bundle's;
// a bundle directory that does not exist is refused, not created.
nkupdate::Result<void> write_seal(const std::string& bundle, const std::string& identifier);

}  // namespace nkrelease
