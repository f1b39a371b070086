#pragma once

// The product's fixed identity as a published release must carry it and an installer looks for
// it: names, paths under the release origin and inside the bundle, and the policy marker.

#include <string>

#include "nkupdate/product.h"

namespace release_contract {

using nkupdate::product::kBundleIdentifier;
using nkupdate::product::kExecutables;
// Where the executables lie inside the bundle.
inline constexpr const char* kExecutableDir = "Contents/MacOS";

// The installed bundle's name.
inline constexpr const char* kTargetName = "NorvakAI助手.app";

// The manifest's place under the release origin, and where its packages must lie.
inline constexpr const char* kManifestPath = "/channels/stable.json";
inline constexpr const char* kReleasesPath = "/releases/";
inline constexpr const char* kChannel = "stable";
inline constexpr const char* kPlatform = "macos";
inline constexpr const char* kArch = "x86_64";

// The package's file name in its release directory and in the installer's staging directory,
// and the name the installer unpacks it to.
inline constexpr const char* kPackageName = "release.zip";
inline constexpr const char* kBundleName = "NkDeskLink.app";

// The requirement the bundle's signature must meet: the application's bundle identifier.
std::string signature_requirement();
// The stand-in seal inside a bundle.
inline constexpr const char* kSealPath = "Contents/_CodeSignature/CodeResources";

// The installer's messages for a release that breaks the contract.
inline constexpr const char* kWrongChannel = "更新清单渠道与此安装包不一致";
inline constexpr const char* kNoSuitableRelease = "当前系统没有可安装的正式版本";
inline constexpr const char* kForeignSource = "安装包地址不属于正式下载源";
inline constexpr const char* kNoSpace = "磁盘空间不足";

// The marker each executable of a stable release of `version` carries.
std::string policy_marker(const std::string& version);

}  // namespace release_contract
