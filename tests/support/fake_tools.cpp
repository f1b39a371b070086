#include "support/fake_tools.h"

namespace nktest {

nkupdate::platform::Tools standin_tools() {
  const std::string dir = NK_STANDIN_DIR;
  return {dir + "/osascript", dir + "/sw_vers", dir + "/codesign", dir + "/open", dir + "/ps"};
}

}  // namespace nktest
