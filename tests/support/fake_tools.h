#pragma once

#include <string>

#include "nkupdate/platform.h"

namespace nktest {

// The stand-ins built with the project, with `overrides` applied by the caller.
nkupdate::platform::Tools standin_tools();

}  // namespace nktest
