#include <cstdlib>

#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/platform.h"

namespace nkupdate::platform {

std::string recovery_label(const store::Layout& layout) {
  return "zav.eziridoviz.update-recovery-" +
         nkbase::digest::sha256_hex(layout.updates).substr(0, 16);
}

void disarm_recovery(const store::Layout& layout) {
  const std::string marker_path = nkbase::paths::join(layout.updates, "recovery-registered");
  auto marker = nkbase::fs::read_whole_file(marker_path, kAgentLimit);
  const char* home = std::getenv("HOME");
  if (!marker || home == nullptr) return;
  const std::string agent_path =
      nkbase::paths::join(home, "Library/LaunchAgents/" + recovery_label(layout) + ".plist");
  // A property list changed since the marker was written is not ours to remove.
  auto agent = nkbase::fs::read_whole_file(agent_path, kAgentLimit);
  if (agent && *agent == *marker) (void)nkbase::fs::remove_file(agent_path);
  (void)nkbase::fs::remove_file(marker_path);
}

}  // namespace nkupdate::platform
