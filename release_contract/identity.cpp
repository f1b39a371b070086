#include "release_contract/identity.h"

#include "nkupdate/policy.h"

namespace release_contract {

std::string policy_marker(const std::string& version) {
  return nkupdate::policy::marker(nkupdate::product::kPolicy, kChannel, version);
}

std::string signature_requirement() {
  return std::string("=identifier \"") + kBundleIdentifier + "\"";
}

}  // namespace release_contract
