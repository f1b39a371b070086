#include "installer/settings.h"

#include "installer/build_config.h"
#include "installer/instance_lock.h"
#include "release_contract/identity.h"

namespace installer {

Settings Settings::builtin() {
  Settings settings;
  settings.target = std::string(build_config::kInstallDir) + "/" + release_contract::kTargetName;
  settings.release_source = build_config::kReleaseSource;
  settings.public_key = build_config::kPublicKey;
  settings.tools = nkupdate::platform::Tools::system();
  settings.agent.extra_ca_file = build_config::kExtraCaFile;
  settings.system_proxy = true;
  settings.progress_window = true;
  settings.instance_lock = default_instance_lock_path();
  return settings;
}

}  // namespace installer
