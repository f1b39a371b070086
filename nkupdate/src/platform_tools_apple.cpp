#include "nkupdate/platform.h"

namespace nkupdate::platform {

Tools Tools::system() {
  return Tools{
      .osascript = "/usr/bin/osascript",
      .sw_vers = "/usr/bin/sw_vers",
      .codesign = "/usr/bin/codesign",
      .open = "/usr/bin/open",
      .ps = "/bin/ps",
  };
}

}  // namespace nkupdate::platform
