#pragma once

// The manifest as the installer takes it: fetched from the release origin, verified and the
// release for this Mac selected.

#include <cstdint>
#include <string>

#include "nkupdate/download.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace release_contract {

// The signed document from origin + "/channels/stable.json", fetched with `agent`.
nkupdate::Result<std::string> fetch_manifest_document(
    const std::string& origin, const nkupdate::download::AgentOptions& agent);

// The document signed with `public_key` (Base64 text), current at `now` (seconds since the
// epoch) and on the stable channel. Fails with the first failing check's message,
// "更新清单渠道与此安装包不一致" for another channel.
nkupdate::Result<nkupdate::manifest::Manifest> verify_manifest(const std::string& public_key,
                                                               const std::string& document,
                                                               std::int64_t now);

// The newest release for a Mac of `system_version` and `arch`. Fails with the version parsers'
// messages or "当前系统没有可安装的正式版本".
nkupdate::Result<nkupdate::manifest::Release> select_release(
    const nkupdate::manifest::Manifest& manifest, const std::string& system_version,
    const std::string& arch);

}  // namespace release_contract
