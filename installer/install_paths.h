#pragma once

// Where a run installs: the target bundle, the directory that holds it, and the legacy bundles
// beside it. Purely lexical; nothing here touches the file system.

#include <string>
#include <vector>

namespace installer {

// The earlier bundles beside `target`, in the order they are removed: "ZereduZeri.app", then
// "NkDeskLink.app".
std::vector<std::string> legacy_bundles(const std::string& target);

}  // namespace installer
