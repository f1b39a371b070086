#pragma once

// Where a run installs: the target bundle, the directory that holds it, and the legacy bundles
// beside it. Purely lexical; nothing here touches the file system.

#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The directory that holds `path`; empty when it has none.
std::string parent_of(std::string_view path);

// The earlier bundles beside `target`, in the order they are removed: "ZereduZeri.app", then
// "NkDeskLink.app".
std::vector<std::string> legacy_bundles(const std::string& target);

}  // namespace installer
