# Initial cache of the self-contained macOS build (cmake -C, from scripts/macos-release): an
# x86-64 installer for macOS 14 and later that links the static libraries of the prefix in
# NK_DEPS_PREFIX and, besides them, only what every Mac has (the SDK's zlib and SQLite, the
# system frameworks). The normal builds never read this file.
set(_prefix "$ENV{NK_DEPS_PREFIX}")
if(_prefix STREQUAL "" OR NOT EXISTS "${_prefix}/lib/libcurl.a")
  message(FATAL_ERROR "NK_DEPS_PREFIX must name the prefix that `scripts/macos-release deps` built")
endif()
execute_process(COMMAND xcrun --sdk macosx --show-sdk-path OUTPUT_VARIABLE _sdk
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET 14.0 CACHE STRING "")
set(CMAKE_OSX_SYSROOT "${_sdk}" CACHE PATH "")
set(NK_BUILD_TESTS OFF CACHE BOOL "")
set(NK_BUILD_BENCH OFF CACHE BOOL "")
# The publisher's tool is not shipped, and its libplist is nowhere in the prefix; the smoke run
# builds its own from Homebrew's libraries (`scripts/macos-release tool`).
set(NK_BUILD_NKRELEASE OFF CACHE BOOL "")

# The prefix's archives, never a shared library of the build machine.
set(OPENSSL_ROOT_DIR "${_prefix}" CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS TRUE CACHE BOOL "")
set(CURL_NO_CURL_CMAKE ON CACHE BOOL "")
set(CURL_INCLUDE_DIR "${_prefix}/include" CACHE PATH "")
set(CURL_LIBRARY "${_prefix}/lib/libcurl.a" CACHE FILEPATH "")
set(SQLite3_INCLUDE_DIR "${_sdk}/usr/include" CACHE PATH "")
set(SQLite3_LIBRARY "${_sdk}/usr/lib/libsqlite3.tbd" CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR "${_sdk}/usr/include" CACHE PATH "")
set(ZLIB_LIBRARY "${_sdk}/usr/lib/libz.tbd" CACHE FILEPATH "")

# A static archive carries no list of what it needs: libcurl's and libzip's own pkg-config
# files name it (OpenSSL, zlib, the frameworks of the Security and proxy services).
execute_process(COMMAND pkg-config --static --libs libcurl libzip
                OUTPUT_VARIABLE _static_libs OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_C_STANDARD_LIBRARIES "${_static_libs}" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_static_libs}" CACHE STRING "")
