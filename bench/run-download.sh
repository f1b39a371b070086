#!/usr/bin/env bash
# Downloads a 1 GiB package from the local HTTPS release server with fetch_package and with
# curl, and checks it with verify_package and `openssl dgst -sha256` (which, unlike coreutils'
# sha256sum, uses the CPU's SHA instructions); prints medians, ratios and peak RSS.
#   bench/run-download.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${NK_BENCH_ROUNDS:-3}
size_mib=${NK_BENCH_MIB:-1024}
tool="$build/bench/nk_download_tool"
serve=("$build/nkrelease/nkrelease" serve)

work=$(mktemp -d "${TMPDIR:-/tmp}/nk-bench-download-XXXXXX")
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/releases"
package="$work/www/releases/release.zip"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$package"
size=$(stat -c %s "$package")
sha=$(sha256sum "$package" | cut -d' ' -f1)

"${serve[@]}" --dir "$work/www" --port 0 --cert-out "$work/ca.pem" >"$work/serve.out" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/serve.out" ]] && break; sleep 0.1; done
origin=$(head -n1 "$work/serve.out")
url="$origin/releases/release.zip"

# Runs the command under GNU time; appends "seconds peak_kib" to the named file.
measure() {
  local into=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@"
  cat "$work/time.out" >>"$work/$into"
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for _ in $(seq "$rounds"); do
  rm -f "$work/curl.zip" "$work/nk.zip"
  measure curl.times curl -s -o "$work/curl.zip" --cacert "$work/ca.pem" "$url"
  # fetch_package flushes its file; this is what the same flush costs curl's copy.
  measure sync.times sync "$work/curl.zip"
  rm -f "$work/curl.zip"
  measure fetch.times "$tool" fetch "$url" "$work/nk.zip" "$size" "$sha" "$work/ca.pem"
  measure verify.times "$tool" verify "$work/nk.zip" "$size" "$sha"
  measure openssl.times openssl dgst -sha256 "$work/nk.zip" >/dev/null
  rm -f "$work/nk.zip"
done
measure idle.times "$tool" idle

curl_s=$(cut -d' ' -f1 "$work/curl.times" | median)
fetch_s=$(cut -d' ' -f1 "$work/fetch.times" | median)
verify_s=$(cut -d' ' -f1 "$work/verify.times" | median)
sha_s=$(cut -d' ' -f1 "$work/openssl.times" | median)
sync_s=$(cut -d' ' -f1 "$work/sync.times" | median)
fetch_kib=$(cut -d' ' -f2 "$work/fetch.times" | sort -n | tail -n1)
idle_kib=$(cut -d' ' -f2 "$work/idle.times")
awk -v mib="$size_mib" -v r="$rounds" -v c="$curl_s" -v f="$fetch_s" -v v="$verify_s" \
  -v s="$sha_s" -v y="$sync_s" -v fk="$fetch_kib" -v ik="$idle_kib" 'BEGIN {
  printf "package %d MiB, %d rounds, medians\n", mib, r
  printf "download  curl -s -o     %6.2f s  %7.1f MiB/s\n", c, mib / c
  printf "download  fetch_package  %6.2f s  %7.1f MiB/s  (incl. full flush and digest pass)\n", f, mib / f
  printf "          throughput ratio fetch_package/curl: %.3f (goal >= 0.95)\n", c / f
  printf "          without the digest pass (fetch minus verify median): %.3f\n", c / (f - v)
  printf "          same work, curl + sync FILE + openssl dgst %.2f s: fetch_package/that %.3f (goal <= 0.8)\n", c + y + s, f / (c + y + s)
  printf "          same work, curl + sync FILE + verify_package %.2f s: fetch_package/that %.3f\n", c + y + v, f / (c + y + v)
  printf "memory    fetch_package peak RSS %.1f MiB, idle %.1f MiB, above idle %.1f MiB (goal <= 16)\n", fk / 1024, ik / 1024, (fk - ik) / 1024
  printf "digest    openssl dgst -sha256 %6.2f s, verify_package %6.2f s, ratio verify/openssl %.3f (goal <= 1)\n", s, v, v / s
}'
