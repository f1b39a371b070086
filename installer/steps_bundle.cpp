#include "steps.h"

namespace installer {

nkupdate::Result<void> unpack_and_verify(const Settings&, const nkupdate::manifest::Release&,
                                         const std::string&, const std::string&) {
  return nkupdate::fail("steps 15 to 18 (unpack and bundle checks) are not built yet");
}

}  // namespace installer
