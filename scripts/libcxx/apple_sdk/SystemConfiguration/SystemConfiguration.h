// Syntax pass only: the names of Apple's SystemConfiguration (SCDynamicStoreCopySpecific.h) that
// the macOS variants use, declared as the SDK declares them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

}  // extern "C"
