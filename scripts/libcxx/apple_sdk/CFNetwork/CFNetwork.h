// Syntax pass only: the proxy names of Apple's CFNetwork (CFProxySupport.h, CFStream.h) that
// the macOS variants use, declared as the SDK declares them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef struct {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

typedef void (*CFProxyAutoConfigurationResultCallback)(void* client, CFArrayRef proxyList,
                                                       CFErrorRef error);

CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef url, CFDictionaryRef proxySettings);
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationURL(
    CFURLRef proxyAutoConfigURL, CFURLRef targetURL, CFProxyAutoConfigurationResultCallback cb,
    CFStreamClientContext* clientContext);
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(
    CFStringRef proxyAutoConfigurationScript, CFURLRef targetURL,
    CFProxyAutoConfigurationResultCallback cb, CFStreamClientContext* clientContext);

extern const CFStringRef kCFProxyTypeKey;
extern const CFStringRef kCFProxyHostNameKey;
extern const CFStringRef kCFProxyPortNumberKey;
extern const CFStringRef kCFProxyAutoConfigurationURLKey;
extern const CFStringRef kCFProxyAutoConfigurationJavaScriptKey;
extern const CFStringRef kCFProxyTypeNone;
extern const CFStringRef kCFProxyTypeHTTP;
extern const CFStringRef kCFProxyTypeHTTPS;
extern const CFStringRef kCFProxyTypeSOCKS;
extern const CFStringRef kCFProxyTypeAutoConfigurationURL;
extern const CFStringRef kCFProxyTypeAutoConfigurationJavaScript;

}  // extern "C"
