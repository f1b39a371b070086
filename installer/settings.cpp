#include "installer/settings.h"

#include "installer/build_config.h"

namespace installer {

Settings Settings::builtin() {
  Settings settings;
  settings.target = std::string(build_config::kInstallDir) + "/NorvakAI助手.app";
  settings.release_source = build_config::kReleaseSource;
  settings.public_key = build_config::kPublicKey;
  settings.tools = nkupdate::platform::Tools::system();
  settings.agent.extra_ca_file = build_config::kExtraCaFile;
  return settings;
}

}  // namespace installer
