#!/usr/bin/env bash
# What of scripts/macos-release runs off a Mac: its argument handling, the checksum check of a
# local file, the pinned source list and its comparison with the upstreams' release tags, the
# release configuration (configured against stand-ins of what the pins and the header-only
# formulae install, with pkg-config and CMake limited as on the Mac), the gates' reading of
# otool, lipo and vtool (fake tools on PATH print what the real ones print), and the
# application bundle it writes.
# usage: macos_release_test.sh <path of scripts/macos-release>
set -uo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  shift
  printf '    %s\n' "$@"
  failures=$((failures + 1))
}

# One row: check NAME STATUS TEXT -- command... passes when the command exits with STATUS and
# its output (both streams) contains TEXT, a glob pattern.
check() {
  local name=$1 want_status=$2 want_text=$3
  shift 4
  local out status=0
  out=$("$@" 2>&1) || status=$?
  # shellcheck disable=SC2053 # TEXT is a pattern
  if [[ $status -ne $want_status || $out != *$want_text* ]]; then
    fail "$name" "exit status $status, wanted $want_status; wanted text: $want_text" \
      "output:" "$out"
  else
    echo "ok   $name"
  fi
}

run() { NK_RELEASE_WORK="$tmp/work" "$script" "$@"; }
with_deps() {
  local file=$1
  shift
  NK_DEPS_FILE=$file NK_RELEASE_WORK="$tmp/work" "$script" "$@"
}

# --- arguments -----------------------------------------------------------------------------
check "no command" 2 "no command given" -- run
check "unknown command" 2 "unknown command 'frob'" -- run frob
check "help" 0 "usage: scripts/macos-release" -- run --help
check "verify-file with one argument" 2 "verify-file takes 2 argument(s), got 1" -- \
  run verify-file /etc/hostname
check "bundle with two arguments" 2 "bundle takes 3 argument(s), got 2" -- run bundle a 1.0
check "gates with two arguments" 2 "gates takes 1 argument(s), got 2" -- run gates a b
check "fetch with an argument" 2 "fetch takes 0 argument(s), got 1" -- run fetch now
check "configure without a directory" 2 "configure takes a build directory" -- run configure
check "tool off macOS" 1 "tool runs on macOS only" -- run tool
check "deps off macOS" 1 "deps runs on macOS only" -- run deps
check "smoke off macOS" 1 "smoke runs on macOS only" -- run smoke

# --- checksum of a local file --------------------------------------------------------------
printf 'release tarball\n' >"$tmp/good.tar.gz"
good_sha=$(sha256sum "$tmp/good.tar.gz" | cut -d' ' -f1)
cp "$tmp/good.tar.gz" "$tmp/bad.tar.gz"
printf 'x' >>"$tmp/bad.tar.gz"
bad_sha=$(sha256sum "$tmp/bad.tar.gz" | cut -d' ' -f1)
: >"$tmp/empty"
empty_sha=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855

check "matching file" 0 "good.tar.gz: SHA-256 matches" -- run verify-file "$tmp/good.tar.gz" "$good_sha"
check "file with one byte more" 1 "SHA-256 is $bad_sha, expected $good_sha" -- \
  run verify-file "$tmp/bad.tar.gz" "$good_sha"
check "empty file" 0 "SHA-256 matches" -- run verify-file "$tmp/empty" "$empty_sha"
check "missing file" 1 "missing.tar.gz: no such file" -- run verify-file "$tmp/missing.tar.gz" "$good_sha"
check "directory in place of the file" 1 "no such file" -- run verify-file "$tmp" "$good_sha"
check "uppercase checksum" 1 "is not a SHA-256" -- \
  run verify-file "$tmp/good.tar.gz" "$(tr 'a-f' 'A-F' <<<"$good_sha")"
check "short checksum" 1 "is not a SHA-256" -- run verify-file "$tmp/good.tar.gz" "${good_sha:0:63}"

# --- the pinned source list ----------------------------------------------------------------
repo_deps=$(run check-deps 2>&1)
check "the repository's list reads" 0 "uriparser" -- run check-deps
for name in openssl curl libsodium libzip uriparser; do
  grep -q "^$name " <<<"$repo_deps" || fail "the repository's list names $name" "$repo_deps"
done
curl_version=$(awk '$1 == "curl" { print $2 }' <<<"$repo_deps")
IFS=. read -r curl_major curl_minor _ <<<"$curl_version"
if ((curl_major < 8 || (curl_major == 8 && curl_minor < 17))); then
  fail "libcurl is 8.17 or later (Apple's trust store with OpenSSL)" "found $curl_version"
fi
[[ $(awk '$1 == "openssl" { print $2 }' <<<"$repo_deps") == 3.* ]] ||
  fail "OpenSSL is a 3.x release" "$repo_deps"

sha=$good_sha
deps_row() { printf '# pinned\n\n%s\n' "$1" >"$tmp/deps-$2.txt"; echo "$tmp/deps-$2.txt"; }
check "comments and blank lines" 0 "foo 1.0" -- \
  with_deps "$(deps_row "foo 1.0 $sha https://example.invalid/foo-1.0.tar.gz" ok)" check-deps
check "missing address" 1 "deps-short.txt:3: expected name, version, sha256 and address" -- \
  with_deps "$(deps_row "foo 1.0 $sha" short)" check-deps
check "a fifth field" 1 "expected name, version, sha256 and address" -- \
  with_deps "$(deps_row "foo 1.0 $sha https://example.invalid/foo-1.0.tar.gz x" long)" check-deps
check "plain http" 1 "is not an https:// address" -- \
  with_deps "$(deps_row "foo 1.0 $sha http://example.invalid/foo-1.0.tar.gz" http)" check-deps
check "version raised without its tarball" 1 "is not the tarball of foo 1.1" -- \
  with_deps "$(deps_row "foo 1.1 $sha https://example.invalid/foo-1.0.tar.gz" stale)" check-deps
check "checksum of another length" 1 "is not a SHA-256" -- \
  with_deps "$(deps_row "foo 1.0 ${sha}0 https://example.invalid/foo-1.0.tar.gz" sha)" check-deps
check "fetch refuses a bad list before downloading" 1 "is not an https:// address" -- \
  with_deps "$tmp/deps-http.txt" fetch
[[ ! -e $tmp/work/sources ]] || fail "a refused list creates nothing" "$(ls -R "$tmp/work")"

# A tarball already fetched is used only while it matches; otherwise it is fetched again
# (here from a port where nothing listens, so the fetch fails and keeps nothing).
mkdir -p "$tmp/work/sources"
cp "$tmp/good.tar.gz" "$tmp/work/sources/foo-1.0.tar.gz"
check "matching tarball already fetched" 0 "foo 1.0 already here, checksum matches" -- \
  with_deps "$tmp/deps-ok.txt" fetch
cp "$tmp/bad.tar.gz" "$tmp/work/sources/foo-1.0.tar.gz"
deps_row "foo 1.0 $sha https://127.0.0.1:1/foo-1.0.tar.gz" closed >/dev/null
check "altered tarball fetched again" 1 "downloading foo 1.0 from https://127.0.0.1:1/foo-1.0.tar.gz failed" -- \
  with_deps "$tmp/deps-closed.txt" fetch
[[ ! -e $tmp/work/sources/foo-1.0.tar.gz.part ]] || fail "a failed download leaves no part file"

# --- the pins against their upstreams -----------------------------------------------------
# Fake git and curl on PATH: git ls-remote lists the tags in tags/<repository>, curl prints
# OpenSSL's release strategy page.
mkdir -p "$tmp/pins/bin" "$tmp/pins/tags"
cat >"$tmp/pins/bin/git" <<'EOF'
#!/bin/sh
[ "$1 $2 $3" = "ls-remote --tags --refs" ] || exit 2
file="$PINS/tags/$(basename "$4" .git)"
[ -f "$file" ] || exit 128
sed 's#^#0123abcd\trefs/tags/#' "$file"
EOF
cat >"$tmp/pins/bin/curl" <<'EOF'
#!/bin/sh
cat "$PINS/policy.html"
EOF
chmod 0755 "$tmp/pins/bin/git" "$tmp/pins/bin/curl"
pins() { PATH="$tmp/pins/bin:$PATH" PINS="$tmp/pins" with_deps "$1" check-pins; }
policy() {
  printf '<li>Version 4.0 will be supported until 2027-05-14</li>\n<li>Version %s will be supported until %s (LTS)</li>\n' \
    "$1" "$2" >"$tmp/pins/policy.html"
}
# Each upstream's tags for the repository's pins, with tags of other lines, betas and release
# candidates around them, none of them newer releases.
while read -r name version; do
  case $name in
    openssl) printf 'openssl-%s\nopenssl-4.0.3\nopenssl-%s.99-alpha1\nOpenSSL_1_1_1w\n' \
      "$version" "${version%.*}" >"$tmp/pins/tags/openssl" ;;
    curl) printf 'curl-%s\nrc-9_0_0-1\ncurl-7_88_1\n' "${version//./_}" >"$tmp/pins/tags/curl" ;;
    libsodium) printf '%s-RELEASE\n1.0.18\n' "$version" >"$tmp/pins/tags/libsodium" ;;
    libzip) printf 'v%s\nv1.2\nrel-9-0-0\n' "$version" >"$tmp/pins/tags/libzip" ;;
    uriparser) printf 'uriparser-%s\nuriparser-0.9.9\n' "$version" >"$tmp/pins/tags/uriparser" ;;
    *) fail "the test knows how $name tags its releases" ;;
  esac
done <<<"$repo_deps"
openssl_line=$(awk '$1 == "openssl" { print $2 }' <<<"$repo_deps")
openssl_line=${openssl_line%.*}
repo_list="$(dirname "$script")/../packaging/macos/deps.txt"
policy "$openssl_line" 2999-01-01
check "pins at their upstreams' newest releases" 0 "OpenSSL $openssl_line is supported until 2999-01-01" -- \
  pins "$repo_list"
curl_pin=$(awk '$1 == "curl" { print $2 }' <<<"$repo_deps")
printf 'curl-99_0_0\n' >>"$tmp/pins/tags/curl"
check "a newer release upstream" 1 "curl $curl_pin is behind 99.0.0" -- pins "$repo_list"
sed -i '$d' "$tmp/pins/tags/curl"
policy "$openssl_line" 2000-01-01
check "OpenSSL's line past its support" 1 "OpenSSL $openssl_line is supported only until 2000-01-01" -- \
  pins "$repo_list"
policy 9.9 2999-01-01
check "no support date for OpenSSL's line" 1 "gives no end of support for OpenSSL $openssl_line" -- \
  pins "$repo_list"
check "a pin whose upstream is unknown" 1 "pins foo, whose upstream check-pins does not know" -- \
  pins "$tmp/deps-ok.txt"

# --- the release configuration -------------------------------------------------------------
# Configures the release build as `build` does, off a Mac, against a prefix that holds only
# what `deps` installs for the pinned libraries and the header-only formulae' own prefixes. The
# stand-ins are the files CMake and pkg-config read: .pc files with the real names and
# requirements, headers that carry the version, empty archives and CMake packages. xcrun and
# brew are fakes that name a stand-in SDK and the formulae's stand-in prefixes.
cfg="$tmp/cfg"
mkdir -p "$cfg/bin" "$cfg/sdk/usr/include" "$cfg/sdk/usr/lib"
printf '#!/bin/sh\necho "%s"\n' "$cfg/sdk" >"$cfg/bin/xcrun"
cat >"$cfg/bin/brew" <<'EOF'
#!/bin/sh
[ "$1" = --prefix ] && [ -d "$STUB_BREW/$2" ] && echo "$STUB_BREW/$2" && exit 0
echo "brew: no stand-in of the formula $2" >&2
exit 1
EOF
chmod 0755 "$cfg/bin/xcrun" "$cfg/bin/brew"
printf '#define ZLIB_VERSION "1.2.12"\n' >"$cfg/sdk/usr/include/zlib.h"
printf '#define SQLITE_VERSION        "3.43.2"\n' >"$cfg/sdk/usr/include/sqlite3.h"
: >"$cfg/sdk/usr/lib/libz.tbd"
: >"$cfg/sdk/usr/lib/libsqlite3.tbd"

# pc PREFIX NAME VERSION LINE...: a pkg-config file of the prefix.
pc() {
  local dir=$1 name=$2 version=$3
  shift 3
  mkdir -p "$dir/lib/pkgconfig" "$dir/include"
  # shellcheck disable=SC2016 # ${libdir} and ${includedir} are pkg-config's variables
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: %s\nDescription: stand-in\nVersion: %s\n' \
    "$dir" "$name" "$version" >"$dir/lib/pkgconfig/$name.pc"
  printf '%s\n' "$@" >>"$dir/lib/pkgconfig/$name.pc"
}
# shellcheck disable=SC2016 # ${libdir} and ${includedir} are pkg-config's variables
stub_pin() {
  local p=$1 name=$2 v=$3
  case $name in
    openssl)
      pc "$p" libcrypto "$v" 'Libs: -L${libdir} -lcrypto' 'Cflags: -I${includedir}'
      pc "$p" libssl "$v" 'Requires.private: libcrypto' 'Libs: -L${libdir} -lssl' 'Cflags: -I${includedir}'
      pc "$p" openssl "$v" 'Requires: libssl libcrypto'
      mkdir -p "$p/include/openssl"
      : >"$p/include/openssl/ssl.h"
      printf '# define OPENSSL_VERSION_STR "%s"\n' "$v" >"$p/include/openssl/opensslv.h"
      : >"$p/lib/libssl.a"
      : >"$p/lib/libcrypto.a"
      ;;
    curl)
      pc "$p" libcurl "$v" 'Requires.private: zlib,openssl' 'Libs: -L${libdir} -lcurl' \
        'Libs.private: -framework CoreFoundation -framework CoreServices -framework SystemConfiguration -framework Security -lz' \
        'Cflags: -I${includedir}' 'Cflags.private: -DCURL_STATICLIB'
      mkdir -p "$p/include/curl"
      : >"$p/include/curl/curl.h"
      printf '#define LIBCURL_VERSION "%s"\n' "$v" >"$p/include/curl/curlver.h"
      : >"$p/lib/libcurl.a"
      ;;
    libsodium)
      pc "$p" libsodium "$v" 'Libs: -L${libdir} -lsodium' 'Cflags: -I${includedir}'
      : >"$p/include/sodium.h"
      : >"$p/lib/libsodium.a"
      ;;
    libzip)
      pc "$p" libzip "$v" 'Libs: -L${libdir} -lzip' 'Libs.private: -lz' 'Cflags: -I${includedir}'
      : >"$p/include/zip.h"
      : >"$p/lib/libzip.a"
      ;;
    uriparser)
      pc "$p" liburiparser "$v" 'Libs: -L${libdir} -luriparser' 'Cflags: -I${includedir}'
      mkdir -p "$p/include/uriparser"
      : >"$p/include/uriparser/Uri.h"
      : >"$p/lib/liburiparser.a"
      ;;
    *) return 1 ;;
  esac
}
# stub_prefix DEPS_FILE WORK: WORK/prefix as `deps` leaves it for the list, with the SDK's zlib.
stub_prefix() {
  local list=$1 work=$2 name version
  pc "$work/prefix" zlib 1.2.12 'Libs: -lz' 'Cflags:'
  while read -r name version; do
    stub_pin "$work/prefix" "$name" "$version" || fail "a stand-in of what deps installs for $name"
  done < <(NK_DEPS_FILE=$list "$script" check-deps)
}
brew_stubs="$cfg/brew"
mkdir -p "$brew_stubs/nlohmann-json/share/cmake/nlohmann_json" "$brew_stubs/nlohmann-json/include" \
  "$brew_stubs/cpp-httplib/lib/cmake/httplib" "$brew_stubs/cpp-httplib/include"
cat >"$brew_stubs/nlohmann-json/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'EOF'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
printf 'set(PACKAGE_VERSION 3.12.0)\nif(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR PACKAGE_FIND_VERSION_MAJOR STREQUAL "3")\n  set(PACKAGE_VERSION_COMPATIBLE TRUE)\nendif()\n' \
  >"$brew_stubs/nlohmann-json/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
# Homebrew builds cpp-httplib with OpenSSL and zlib required, so its package looks for both.
cat >"$brew_stubs/cpp-httplib/lib/cmake/httplib/httplibConfig.cmake" <<'EOF'
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(OpenSSL 3.0.0 COMPONENTS Crypto SSL)
find_dependency(ZLIB)
if(NOT TARGET httplib::httplib)
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
printf 'set(PACKAGE_VERSION 0.65.0)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
  >"$brew_stubs/cpp-httplib/lib/cmake/httplib/httplibConfigVersion.cmake"

# release_configure DEPS_FILE WORK BUILD [-D...]: configures cfg/BUILD from cfg/WORK's prefix.
release_configure() {
  local list=$1 work=$2 build=$3
  shift 3
  PATH="$cfg/bin:$PATH" STUB_BREW=$brew_stubs NK_DEPS_FILE=$list NK_RELEASE_WORK="$cfg/$work" \
    "$script" configure "$cfg/$build" "$@"
}
stub_prefix "$repo_list" "$cfg/work-full"
check "the release configuration is complete" 0 "Generating done" -- \
  release_configure "$repo_list" work-full build-full
# Each refusal below is of a package this machine has: it proves the limit, not an absence.
# (pkg-config and pkgconf word a missing package differently.)
printf 'find_package(PkgConfig REQUIRED)\npkg_check_modules(EXTRA REQUIRED libplist-2.0)\n' \
  >"$cfg/needs-plist.cmake"
pkg-config --exists libplist-2.0 || fail "libplist-2.0 is installed here"
check "a pkg-config package without a pin" 1 "ackage 'libplist-2.0'*found" -- \
  release_configure "$repo_list" work-full build-plist "-DCMAKE_PROJECT_INCLUDE=$cfg/needs-plist.cmake"
check "the publisher's tool in the release build" 1 'provided by "CLI11"' -- \
  release_configure "$repo_list" work-full build-tool -DNK_BUILD_NKRELEASE=ON
grep -v '^uriparser ' "$repo_list" >"$tmp/deps-no-uriparser.txt"
stub_prefix "$tmp/deps-no-uriparser.txt" "$cfg/work-short"
check "a required library without its pin" 1 "ackage 'liburiparser'*found" -- \
  release_configure "$tmp/deps-no-uriparser.txt" work-short build-short

# --- gates ---------------------------------------------------------------------------------
mkdir -p "$tmp/bin"
for tool in otool lipo vtool; do
  var=FAKE_$(tr '[:lower:]' '[:upper:]' <<<"$tool")
  printf '#!/bin/sh\nprintf "%%s\\n" "$%s"\n' "$var" >"$tmp/bin/$tool"
  chmod 0755 "$tmp/bin/$tool"
done
printf 'code... /usr/bin/osascript ...' >"$tmp/shipped"
printf 'code... /work/smoke/tools/osascript ...' >"$tmp/smoke-build"
system_loads=$(printf '%s:\n\t%s\n\t%s\n\t%s' "$tmp/shipped" \
  "/usr/lib/libz.1.dylib (compatibility version 1.0.0, current version 1.2.12)" \
  "/System/Library/Frameworks/Security.framework/Versions/A/Security (compatibility version 1.0.0)" \
  "/usr/lib/libc++.1.dylib (compatibility version 1.0.0, current version 1800.101.0)")
build_14=$(printf 'Load command 10\n      cmd LC_BUILD_VERSION\n platform MACOS\n    minos 14.0\n      sdk 15.2')
gate() {
  local binary=$1 loads=$2 archs=$3 build_info=$4
  PATH="$tmp/bin:$PATH" FAKE_OTOOL=$loads FAKE_LIPO=$archs FAKE_VTOOL=$build_info \
    "$script" gates "$binary"
}
check "system libraries only" 0 "loads only system libraries, is x86_64, minos 14.0" -- \
  gate "$tmp/shipped" "$system_loads" x86_64 "$build_14"
check "Homebrew's libcurl" 1 "loads /usr/local/opt/curl/lib/libcurl.4.dylib" -- \
  gate "$tmp/shipped" "$system_loads
	/usr/local/opt/curl/lib/libcurl.4.dylib (compatibility version 13.0.0)" x86_64 "$build_14"
check "a library found through the run path" 1 "loads @rpath/libsodium.26.dylib" -- \
  gate "$tmp/shipped" "$system_loads
	@rpath/libsodium.26.dylib (compatibility version 29.0.0)" x86_64 "$build_14"
check "a lookalike of /usr/lib" 1 "loads /usr/library/libz.dylib" -- \
  gate "$tmp/shipped" "$system_loads
	/usr/library/libz.dylib (compatibility version 1.0.0)" x86_64 "$build_14"
check "Apple silicon only" 1 "is built for 'arm64', not x86_64" -- \
  gate "$tmp/shipped" "$system_loads" arm64 "$build_14"
check "universal" 1 "is built for 'x86_64 arm64', not x86_64" -- \
  gate "$tmp/shipped" "$system_loads" "x86_64 arm64" "$build_14"
check "minimum system of the build machine" 1 "needs macOS '15.0', not 14.0" -- \
  gate "$tmp/shipped" "$system_loads" x86_64 "${build_14/minos 14.0/minos 15.0}"
check "minimum system 14.0.1" 1 "needs macOS '14.0.1', not 14.0" -- \
  gate "$tmp/shipped" "$system_loads" x86_64 "${build_14/minos 14.0/minos 14.0.1}"
check "no build version" 1 "needs macOS 'unknown'" -- \
  gate "$tmp/shipped" "$system_loads" x86_64 ""
check "a smoke build's own tools" 1 "does not run /usr/bin/osascript" -- \
  gate "$tmp/smoke-build" "$system_loads" x86_64 "$build_14"
check "missing binary" 1 "no such file" -- \
  gate "$tmp/missing" "$system_loads" x86_64 "$build_14"

# --- the application bundle ----------------------------------------------------------------
printf '\xcf\xfa\xed\xfe installer bytes' >"$tmp/nkdesk-installer"
chmod 0755 "$tmp/nkdesk-installer"
: >"$tmp/not-executable"
check "version with a v" 1 "'v1.2.3' is not a bundle version" -- \
  run bundle "$tmp/nkdesk-installer" v1.2.3 "$tmp/out"
check "version of four numbers" 1 "'1.2.3.4' is not a bundle version" -- \
  run bundle "$tmp/nkdesk-installer" 1.2.3.4 "$tmp/out"
check "installer missing" 1 "not an executable file" -- run bundle "$tmp/missing" 1.2.3 "$tmp/out"
check "installer not executable" 1 "not an executable file" -- \
  run bundle "$tmp/not-executable" 1.2.3 "$tmp/out"

# A file left in an earlier bundle would be signed and shipped with the next one.
app="$tmp/out/安装NorvakAI助手.app"
mkdir -p "$app/Contents/MacOS"
: >"$app/Contents/MacOS/stale"
check "bundle written" 0 "$app" -- run bundle "$tmp/nkdesk-installer" 1.2.3 "$tmp/out"

plist="$app/Contents/Info.plist"
value() { xmllint --xpath "string(//dict/key[.='$1']/following-sibling::*[1])" "$plist"; }
xmllint --noout "$plist" || fail "Info.plist is well-formed XML" "$(cat "$plist")"
files=$(cd "$app" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[[ $files == "./Contents/Info.plist ./Contents/MacOS/nkdesk-installer ./Contents/PkgInfo " ]] ||
  fail "the bundle holds the installer, Info.plist and PkgInfo, nothing else" "$files"
executable="$app/Contents/MacOS/$(value CFBundleExecutable)"
cmp -s "$executable" "$tmp/nkdesk-installer" ||
  fail "CFBundleExecutable is the installer itself, byte for byte" "$executable"
[[ -x $executable ]] || fail "the executable has its x bits" "$(ls -l "$executable")"
[[ $(value CFBundleShortVersionString) == 1.2.3 && $(value CFBundleVersion) == 1.2.3 ]] ||
  fail "the version is the one given" "$(cat "$plist")"
[[ $(value LSMinimumSystemVersion) == 14.0 ]] || fail "LSMinimumSystemVersion is 14.0" "$(cat "$plist")"
[[ $(value CFBundlePackageType) == APPL && $(cat "$app/Contents/PkgInfo") == 'APPL????' ]] ||
  fail "an application bundle" "$(cat "$plist")"
! grep -q @ "$plist" || fail "no placeholder left in Info.plist" "$(cat "$plist")"
# The installer's shutdown step kills processes under the product's bundles and the updater's
# "helper"; no path of this bundle may ever be one of them, and it is not the product itself.
case $(basename "$app") in
  NorvakAI助手.app | ZereduZeri.app | NkDeskLink.app) fail "the bundle has a name of its own" "$app" ;;
esac
[[ $(value CFBundleExecutable) != helper ]] || fail "the executable is not named helper" "$plist"
[[ $(value CFBundleIdentifier) != voz.ovizizoved.are && -n $(value CFBundleIdentifier) ]] ||
  fail "the bundle has an identifier of its own" "$(value CFBundleIdentifier)"

if [[ $failures -ne 0 ]]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
