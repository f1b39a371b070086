#pragma once

// The system's proxy settings read from a dictionary in JSON form: the stand-in's file, and on
// macOS the system's dictionary turned into the same form, so both read alike.

#include <array>

#include "nkbase/json.h"
#include "nkupdate/download_proxy.h"

namespace nkupdate::download {

// The keys read, as the system's dictionary names them.
inline constexpr std::array<const char*, 11> kProxySettingKeys = {"HTTPSEnable",
                                                                  "HTTPSProxy",
                                                                  "HTTPSPort",
                                                                  "SOCKSEnable",
                                                                  "SOCKSProxy",
                                                                  "SOCKSPort",
                                                                  "ExceptionsList",
                                                                  "ExcludeSimpleHostnames",
                                                                  "ProxyAutoConfigEnable",
                                                                  "ProxyAutoConfigURLString",
                                                                  "ProxyAutoDiscoveryEnable"};

// The settings in `dictionary`. A switch is on for a non-zero number or true; a member of
// another type than the system gives it, and an exception that is no string, counts as absent,
// as it does for the system's own readers. Other members are ignored. Fails only when
// `dictionary` is not an object.
Result<SystemProxySettings> proxy_settings_from(const nkbase::json::Value& dictionary);

}  // namespace nkupdate::download
