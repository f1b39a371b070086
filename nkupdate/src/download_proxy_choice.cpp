#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "nkbase/uri.h"
#include "nkupdate/download_proxy.h"

namespace nkupdate::download {
namespace {

constexpr const char* kAutoConfigUnanswered = "未能及时解析系统的自动代理配置";

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The host of `url` in lower case, without the brackets of an IPv6 address; none when `url`
// does not parse (the address rules then refuse it before any request).
std::optional<std::string> host_of(std::string_view url) {
  nkbase::uri::ParsedUri parsed;
  if (!nkbase::uri::ParsedUri::parse(url, parsed)) return std::nullopt;
  std::string_view host = nkbase::uri::range_text(parsed.get()->hostText);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return lower(host);
}

bool excepted(const SystemProxySettings& settings, const std::string& host) {
  if (settings.exclude_simple_hostnames && host.find_first_of(".:") == std::string::npos)
    return true;
  return std::ranges::any_of(settings.exceptions, [&](const std::string& entry) {
    const std::string pattern = lower(trim(entry));
    if (pattern.starts_with("*.")) {
      const std::string_view suffix = std::string_view(pattern).substr(1);
      return host.size() > suffix.size() && host.ends_with(suffix);
    }
    return !pattern.empty() && host == pattern;
  });
}

// The proxy's address for the client, when the host is a name or an IP address and nothing
// else (no user part, path or blank can ride along into the address) and the port is valid.
std::optional<std::string> proxy_url(const char* scheme, std::string_view host, long port) {
  if (host.empty() || host.size() > 253 || port < 1 || port > 65'535) return std::nullopt;
  const bool ipv6 = host.find(':') != std::string_view::npos;
  const bool clean = std::ranges::all_of(host, [ipv6](unsigned char c) {
    return ipv6 ? std::isxdigit(c) || c == ':' || c == '.'
                : std::isalnum(c) || c == '-' || c == '.';
  });
  if (!clean) return std::nullopt;
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about "[" + std::string&&.
  std::string url = std::string(scheme) + "://";
  if (ipv6) url += '[';
  url += host;
  if (ipv6) url += ']';
  url += ':';
  url += std::to_string(port);
  return url;
}

std::optional<std::string> server_url(const ProxyServer& server) {
  switch (server.kind) {
    case ProxyServer::Kind::http:
      return proxy_url("http", server.host, server.port);
    case ProxyServer::Kind::socks:
      return proxy_url("socks5h", server.host, server.port);
    case ProxyServer::Kind::direct:
      break;
  }
  return std::nullopt;
}

ProxyRoute through(std::string url) {
  return {.kind = ProxyRoute::Kind::proxy, .url = std::move(url), .note = {}};
}

ProxyRoute direct() { return {.kind = ProxyRoute::Kind::direct, .url = {}, .note = {}}; }

// The manual settings: the HTTPS proxy, then the SOCKS proxy, else direct.
ProxyRoute manual_route(const SystemProxySettings& settings) {
  if (settings.https_enabled)
    if (auto url = proxy_url("http", settings.https_host, settings.https_port))
      return through(std::move(*url));
  if (settings.socks_enabled)
    if (auto url = proxy_url("socks5h", settings.socks_host, settings.socks_port))
      return through(std::move(*url));
  return direct();
}

}  // namespace

bool environment_names_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

ProxyRoute choose_route(const SystemProxySettings& settings, std::string_view origin_url,
                        bool environment_names_proxy) {
  if (environment_names_proxy) return {};
  const auto host = host_of(origin_url);
  if (!host) return {};
  if (excepted(settings, *host)) return direct();
  if (!settings.auto_config_enabled && !settings.auto_discovery_enabled)
    return manual_route(settings);
  const AutoConfigAnswer& answer = settings.auto_config;
  if (answer.state == AutoConfigAnswer::State::answered) {
    for (const auto& server : answer.servers) {
      if (server.kind == ProxyServer::Kind::direct) return direct();
      if (auto url = server_url(server)) return through(std::move(*url));
    }
    return direct();
  }
  ProxyRoute route = manual_route(settings);
  route.note = kAutoConfigUnanswered;
  if (!answer.reason.empty()) route.note += "（" + answer.reason + "）";
  route.note += route.kind == ProxyRoute::Kind::direct ? "，已直接连接" : "，已改用手动设置的代理";
  return route;
}

}  // namespace nkupdate::download
