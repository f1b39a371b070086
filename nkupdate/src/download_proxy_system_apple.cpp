// The proxy settings of System Settings (or of a profile, or of a tool that sets them there):
// the system configuration store's dictionary, turned into the JSON form the portable reader
// takes, and automatic configuration resolved by CFNetwork, which runs the PAC file itself.

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "download_proxy_settings.h"
#include "nkbase/stop.h"

namespace nkupdate::download {
namespace {

using nkbase::json::Value;

struct CfReleaser {
  void operator()(const void* ref) const { CFRelease(ref); }
};
template <class Ref>
using CfRef = std::unique_ptr<std::remove_pointer_t<Ref>, CfReleaser>;

// Bounds on what is copied out of the store: a host name, a URL or an exception is short, and
// lists of exceptions or proxies are short.
constexpr CFIndex kLongestText = 4'096;
constexpr CFIndex kMostEntries = 1'024;
// How long the run loop runs between looks at a request to stop.
constexpr double kSliceSeconds = 0.1;

std::optional<std::string> text_of(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  const auto string = static_cast<CFStringRef>(value);
  const CFIndex length = CFStringGetLength(string);
  if (length > kLongestText) return std::nullopt;
  const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(string, out.data(), size, kCFStringEncodingUTF8)) return std::nullopt;
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::int64_t> number_of(CFTypeRef value) {
  if (value == nullptr) return std::nullopt;
  if (CFGetTypeID(value) == CFBooleanGetTypeID())
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
  std::int64_t number = 0;
  if (CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
    return std::nullopt;
  return number;
}

// A value of the store in JSON form: numbers, strings and lists of strings, the only types the
// proxy keys have; anything else is left out and counts as absent.
std::optional<Value> json_of(CFTypeRef value) {
  if (value == nullptr) return std::nullopt;
  if (auto number = number_of(value)) return Value(*number);
  if (auto text = text_of(value)) return Value(*text);
  if (CFGetTypeID(value) != CFArrayGetTypeID()) return std::nullopt;
  const auto array = static_cast<CFArrayRef>(value);
  Value list = Value::array();
  const CFIndex count = std::min(CFArrayGetCount(array), kMostEntries);
  for (CFIndex i = 0; i < count; ++i)
    if (auto text = text_of(CFArrayGetValueAtIndex(array, i))) list.push_back(*text);
  return list;
}

Value dictionary_of(CFDictionaryRef proxies) {
  Value dictionary = Value::object();
  for (const char* key : kProxySettingKeys) {
    CfRef<CFStringRef> name(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    if (!name) continue;
    if (auto value = json_of(CFDictionaryGetValue(proxies, name.get())))
      dictionary[key] = std::move(*value);
  }
  return dictionary;
}

AutoConfigAnswer unanswered(std::string reason) {
  return {.state = AutoConfigAnswer::State::unanswered, .servers = {}, .reason = std::move(reason)};
}

// The ways out that one list of CFNetwork's proxy dictionaries names, in order.
std::vector<ProxyServer> servers_of(CFArrayRef list) {
  std::vector<ProxyServer> servers;
  const CFIndex count = std::min(CFArrayGetCount(list), kMostEntries);
  for (CFIndex i = 0; i < count; ++i) {
    const auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
    if (type == nullptr) continue;
    ProxyServer server;
    if (CFEqual(type, kCFProxyTypeNone)) {
      servers.push_back(server);
      continue;
    }
    if (CFEqual(type, kCFProxyTypeHTTPS) || CFEqual(type, kCFProxyTypeHTTP))
      server.kind = ProxyServer::Kind::http;
    else if (CFEqual(type, kCFProxyTypeSOCKS))
      server.kind = ProxyServer::Kind::socks;
    else
      continue;
    server.host = text_of(CFDictionaryGetValue(entry, kCFProxyHostNameKey)).value_or("");
    server.port = static_cast<long>(
        number_of(CFDictionaryGetValue(entry, kCFProxyPortNumberKey)).value_or(0));
    servers.push_back(std::move(server));
  }
  return servers;
}

// One evaluation of a PAC file or script, filled in by CFNetwork's callback.
struct Evaluation {
  bool done = false;
  CfRef<CFArrayRef> list;
  std::string error;
};

void on_evaluated(void* client, CFArrayRef list, CFErrorRef error) {
  auto& evaluation = *static_cast<Evaluation*>(client);
  evaluation.done = true;
  if (error != nullptr) {
    CfRef<CFStringRef> description(CFErrorCopyDescription(error));
    evaluation.error = text_of(description.get()).value_or("PAC evaluation failed");
  } else if (list != nullptr) {
    CFRetain(list);
    evaluation.list.reset(list);
  }
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the evaluation that `start` sets up on this thread's run loop, in a mode of its own, for
// at most `limit`; the source is gone before this returns, so the callback never comes late.
template <class Start>
AutoConfigAnswer evaluate(Start start, std::chrono::milliseconds limit) {
  Evaluation evaluation;
  CFStreamClientContext context = {0, &evaluation, nullptr, nullptr, nullptr};
  CfRef<CFRunLoopSourceRef> source(start(&on_evaluated, &context));
  if (!source) return unanswered("PAC evaluation could not start");
  CfRef<CFStringRef> mode(
      CFStringCreateWithCString(nullptr, "nkdesk.proxy-auto-config", kCFStringEncodingUTF8));
  if (!mode) return unanswered("PAC evaluation could not start");
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source.get(), mode.get());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!evaluation.done && !nkbase::stop::requested()) {
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    CFRunLoopRunInMode(mode.get(), std::min(left.count(), kSliceSeconds), true);
  }
  CFRunLoopRemoveSource(loop, source.get(), mode.get());
  CFRunLoopSourceInvalidate(source.get());
  if (!evaluation.done) return unanswered(std::to_string(limit.count()) + " 毫秒内没有结果");
  if (!evaluation.error.empty()) return unanswered(std::move(evaluation.error));
  if (!evaluation.list) return unanswered("PAC evaluation gave no list");
  return {.state = AutoConfigAnswer::State::answered,
          .servers = servers_of(evaluation.list.get()),
          .reason = {}};
}

// What the system's settings say for `target`: CFNetwork applies them, and a PAC file (named, or
// found by discovery) that it names is then run for the target.
AutoConfigAnswer auto_config_for(CFDictionaryRef proxies, std::string_view origin_url,
                                 std::chrono::milliseconds limit) {
  CfRef<CFURLRef> target(CFURLCreateWithBytes(
      nullptr, reinterpret_cast<const UInt8*>(origin_url.data()),
      static_cast<CFIndex>(origin_url.size()), kCFStringEncodingUTF8, nullptr));
  if (!target) return unanswered("the origin is no URL");
  CfRef<CFArrayRef> list(CFNetworkCopyProxiesForURL(target.get(), proxies));
  if (!list) return unanswered("no proxy list for the origin");
  const CFIndex count = std::min(CFArrayGetCount(list.get()), kMostEntries);
  for (CFIndex i = 0; i < count; ++i) {
    const auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
    if (type == nullptr) continue;
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) {
      const auto pac =
          static_cast<CFURLRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey));
      if (pac == nullptr || CFGetTypeID(pac) != CFURLGetTypeID())
        return unanswered("no PAC address");
      return evaluate(
          [&](CFProxyAutoConfigurationResultCallback callback, CFStreamClientContext* context) {
            return CFNetworkExecuteProxyAutoConfigurationURL(pac, target.get(), callback, context);
          },
          limit);
    }
    if (CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript)) {
      const auto script = static_cast<CFStringRef>(
          CFDictionaryGetValue(entry, kCFProxyAutoConfigurationJavaScriptKey));
      if (script == nullptr || CFGetTypeID(script) != CFStringGetTypeID())
        return unanswered("no PAC script");
      return evaluate(
          [&](CFProxyAutoConfigurationResultCallback callback, CFStreamClientContext* context) {
            return CFNetworkExecuteProxyAutoConfigurationScript(script, target.get(), callback,
                                                                context);
          },
          limit);
    }
  }
  // No PAC file to run: the list itself is the answer.
  return {
      .state = AutoConfigAnswer::State::answered, .servers = servers_of(list.get()), .reason = {}};
}

}  // namespace

Result<SystemProxySettings> system_proxy_settings(std::string_view origin_url,
                                                  std::chrono::milliseconds auto_config_limit) {
  CfRef<CFDictionaryRef> proxies(SCDynamicStoreCopyProxies(nullptr));
  if (!proxies) return SystemProxySettings{};
  auto settings = NK_TRY(proxy_settings_from(dictionary_of(proxies.get())));
  if (settings.auto_config_enabled || settings.auto_discovery_enabled)
    settings.auto_config = auto_config_for(proxies.get(), origin_url, auto_config_limit);
  return settings;
}

}  // namespace nkupdate::download
