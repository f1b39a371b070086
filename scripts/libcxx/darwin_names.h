// Force-included by the libc++ syntax pass (scripts/libcxx/syntax_pass.py) into the macOS
// variants only: the few names of Apple's SDK that they use and Linux's headers lack, with the
// SDK's values, so that Linux can check what these files ask of the C++ library. Whether the
// calls themselves are right is for a Mac to show.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#define F_FULLFSYNC 51
#define CLOCK_UPTIME_RAW ((clockid_t)8)
#define _CS_DARWIN_USER_TEMP_DIR 65537
#define UF_IMMUTABLE 0x00000002
// struct stat has st_flags on macOS only; any integer member serves a syntax check.
#define st_flags st_mode

extern "C" uint64_t clock_gettime_nsec_np(clockid_t clock);
extern "C" int lchflags(const char* path, unsigned int flags);
