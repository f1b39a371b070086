#include "download_proxy_settings.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nkupdate::download {
namespace {

using nkbase::json::Value;

const Value* member(const Value& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &*found;
}

bool switch_on(const Value& dictionary, const char* key) {
  const Value* value = member(dictionary, key);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  return false;
}

std::string text(const Value& dictionary, const char* key) {
  const Value* value = member(dictionary, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A port out of any range stays out of range here: the route's rules refuse it.
long number(const Value& dictionary, const char* key) {
  const Value* value = member(dictionary, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned())
    return static_cast<long>(
        std::min<std::uint64_t>(value->get<std::uint64_t>(), std::numeric_limits<long>::max()));
  if (value->is_number_integer()) return static_cast<long>(value->get<std::int64_t>());
  return 0;
}

}  // namespace

Result<SystemProxySettings> proxy_settings_from(const Value& dictionary) {
  if (!dictionary.is_object()) return fail("proxy settings: not a JSON object");
  SystemProxySettings settings;
  settings.https_enabled = switch_on(dictionary, "HTTPSEnable");
  settings.https_host = text(dictionary, "HTTPSProxy");
  settings.https_port = number(dictionary, "HTTPSPort");
  settings.socks_enabled = switch_on(dictionary, "SOCKSEnable");
  settings.socks_host = text(dictionary, "SOCKSProxy");
  settings.socks_port = number(dictionary, "SOCKSPort");
  if (const Value* list = member(dictionary, "ExceptionsList"); list && list->is_array())
    for (const auto& entry : *list)
      if (entry.is_string()) settings.exceptions.push_back(entry.get<std::string>());
  settings.exclude_simple_hostnames = switch_on(dictionary, "ExcludeSimpleHostnames");
  settings.auto_config_enabled = switch_on(dictionary, "ProxyAutoConfigEnable");
  settings.auto_config_url = text(dictionary, "ProxyAutoConfigURLString");
  settings.auto_discovery_enabled = switch_on(dictionary, "ProxyAutoDiscoveryEnable");
  return settings;
}

}  // namespace nkupdate::download
