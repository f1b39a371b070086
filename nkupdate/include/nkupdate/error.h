#pragma once

#include "nkbase/error.h"

// The library's public API names the ground layer's error types as its own.
namespace nkupdate {

using nkbase::Error;
using nkbase::fail;
using nkbase::Result;

}  // namespace nkupdate
