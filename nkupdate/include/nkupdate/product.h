#pragma once

// The application the library updates: what its data directory and payload checks are named
// after.

#include <array>

namespace nkupdate::product {

inline constexpr const char* kBundleIdentifier = "voz.ovizizoved.are";
// Under Contents/MacOS, in the order they are checked.
inline constexpr std::array<const char*, 3> kExecutables = {"norvak-desk", "norvak-desk-runtime",
                                                            "nkdesk-updater"};
// The release policy every executable's marker names.
inline constexpr const char* kPolicy = "stable-community";

}  // namespace nkupdate::product
