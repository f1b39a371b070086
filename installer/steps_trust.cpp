#include "steps.h"

namespace installer {

nkupdate::Result<nkupdate::manifest::Release> choose_release(const Settings&, const std::string&) {
  return nkupdate::fail("steps 6 to 10 (manifest verification and release choice) are not built yet");
}

}  // namespace installer
