#pragma once

#include <string>

#include "nkupdate/error.h"

namespace nkupdate::policy {

// Checks that each of the bundle's executables ("norvak-desk", "norvak-desk-runtime",
// "nkdesk-updater" under Contents/MacOS, in that order) carries the marker of the
// "stable-community" policy, the "stable" channel and `version`. Fails with "更新版本无效"
// before any file is opened when `version` is no semantic version, else with the first
// failing file's error.
Result<void> verify_payload(const std::string& bundle, const std::string& version);

// The marker text "NKDESK_POLICY_V1:<policy>:<channel>:<version>:release:END"; every writer and
// reader of markers takes it from here.
std::string marker(const std::string& policy, const std::string& channel,
                   const std::string& version);

// Searches `file` for "NKDESK_POLICY_V1:<policy>:<channel>:<version>:release:END", streaming
// it in 64 KiB reads. Fails with the system's error when the file cannot be opened or read,
// with "更新组件的发行策略、渠道或版本不匹配：<file>" when the marker is not in it, and with
// nkbase::stop::stopped() before the next read once a stop is asked for.
Result<void> verify_binary(const std::string& file, const std::string& policy,
                           const std::string& channel, const std::string& version);

}  // namespace nkupdate::policy
