#pragma once

// How a transfer reaches the release origin: through the proxy the environment names (the
// client's own rule), straight, or through the proxy the system's settings name for it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::download {

// One way out that the system's automatic configuration named.
struct ProxyServer {
  enum class Kind { direct, http, socks };
  Kind kind = Kind::direct;
  // Empty for `direct`.
  std::string host{};
  long port = 0;

  bool operator==(const ProxyServer&) const = default;
};

// What automatic configuration (a PAC file, or one found on the network) said for the origin.
struct AutoConfigAnswer {
  enum class State { not_asked, answered, unanswered };
  State state = State::not_asked;
  // answered: the ways out in the order the configuration prefers them.
  std::vector<ProxyServer> servers{};
  // unanswered: why, in a few words for the failure message.
  std::string reason{};

  bool operator==(const AutoConfigAnswer&) const = default;
};

// The system's proxy settings, under the keys of the dictionary that macOS keeps for them
// (SCDynamicStoreCopyProxies). User names and passwords are not read.
struct SystemProxySettings {
  bool https_enabled = false;  // HTTPSEnable
  std::string https_host{};    // HTTPSProxy
  long https_port = 0;         // HTTPSPort
  bool socks_enabled = false;  // SOCKSEnable
  std::string socks_host{};    // SOCKSProxy
  long socks_port = 0;         // SOCKSPort
  // ExceptionsList: host names, and "*." suffixes, that never go through a proxy.
  std::vector<std::string> exceptions{};
  bool exclude_simple_hostnames = false;  // ExcludeSimpleHostnames
  bool auto_config_enabled = false;       // ProxyAutoConfigEnable
  std::string auto_config_url{};          // ProxyAutoConfigURLString
  bool auto_discovery_enabled = false;    // ProxyAutoDiscoveryEnable
  // Asked only when automatic configuration or discovery is on.
  AutoConfigAnswer auto_config{};

  bool operator==(const SystemProxySettings&) const = default;
};

// The system's settings now, with automatic configuration asked about `origin_url` and given at
// most `auto_config_limit` to answer. On macOS from the system configuration store, with the
// system's own PAC evaluation; elsewhere from the JSON file (the same keys) that the variable
// NKDESK_STANDIN_PROXY_SETTINGS names, none when it is unset, automatic configuration left
// unanswered. Fails only when that file cannot be read or holds no JSON object.
Result<SystemProxySettings> system_proxy_settings(std::string_view origin_url,
                                                  std::chrono::milliseconds auto_config_limit);

// What a transfer uses.
struct ProxyRoute {
  enum class Kind {
    environment,  // the client's own rule: the proxy variables of the environment, or none
    direct,       // no proxy
    proxy,        // `url`
  };
  Kind kind = Kind::environment;
  // "http://host:port" (a CONNECT tunnel) or "socks5h://host:port" (the proxy resolves names).
  std::string url{};
  // Why automatic configuration gave no answer; added to a failure to connect.
  std::string note{};

  bool operator==(const ProxyRoute&) const = default;
};

// True when the environment names a proxy for HTTPS, as the client reads it: https_proxy,
// HTTPS_PROXY, all_proxy or ALL_PROXY, not empty.
bool environment_names_proxy();

// The route to the host of `origin_url`, first rule that applies:
//   1. the environment names a proxy: the environment's;
//   2. the host is in the exceptions (case aside; "*.example.com" for any name under it) or is
//      a simple host name (no dot) with ExcludeSimpleHostnames on: direct;
//   3. automatic configuration answered: its first usable way out, direct when none is;
//   4. the HTTPS proxy, when on and usable; then the SOCKS proxy, likewise;
//   5. direct.
// A proxy is usable with a host name or IP address (nothing else in it) and a port of 1 to
// 65535. When automatic configuration was on and did not answer, the route carries the note.
// The environment's NO_PROXY still applies to the route's proxy (the client reads it).
ProxyRoute choose_route(const SystemProxySettings& settings, std::string_view origin_url,
                        bool environment_names_proxy);

}  // namespace nkupdate::download
