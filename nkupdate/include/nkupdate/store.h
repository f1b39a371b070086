#pragma once

#include <string>

#include "nkupdate/error.h"

namespace nkupdate::store {

// Opens the directory read-only and flushes it to stable storage. The system's error on failure.
Result<void> sync_dir(const std::string& path);

}  // namespace nkupdate::store
