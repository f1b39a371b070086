#include "nkupdate/platform.h"

namespace nkupdate::platform {

// NK_STANDIN_DIR is fixed at configure time: the stand-ins live in the build tree.
Tools Tools::system() {
  const std::string dir = NK_STANDIN_DIR;
  return Tools{
      .osascript = dir + "/osascript",
      .sw_vers = dir + "/sw_vers",
      .codesign = dir + "/codesign",
      .open = dir + "/open",
      .ps = dir + "/ps",
  };
}

}  // namespace nkupdate::platform
