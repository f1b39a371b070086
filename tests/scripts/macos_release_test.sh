#!/usr/bin/env bash
# What of scripts/macos-release runs off a Mac: its argument handling, the checksum check of a
# local file, the pinned source list, the gates' reading of otool, lipo and vtool (fake tools
# on PATH print what the real ones print), and the application bundle it writes.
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
# its output (both streams) contains TEXT.
check() {
  local name=$1 want_status=$2 want_text=$3
  shift 4
  local out status=0
  out=$("$@" 2>&1) || status=$?
  if [[ $status -ne $want_status || $out != *"$want_text"* ]]; then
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
