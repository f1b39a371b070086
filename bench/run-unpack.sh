#!/usr/bin/env bash
# Unpacking a ~1 GiB package of 5,000 files against `unzip -q` + `sync`, and the marker check
# of three 200 MB executables against `grep -c -F`, in the same run. Medians and peak memory.
#   bench/run-unpack.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
tool="$build/bench/nk_unpack_tool"
work=$(mktemp -d "${TMPDIR:-/tmp}/nk-unpack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%s=%.3f" % (x["command"], x["median"]) for x in r)); print("ratio %.2f" % (r[0]["median"]/r[1]["median"]))' "$1"; }
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

echo "-- building a 1 GiB bundle of 5,000 files and its package"
"$tool" make-bundle "$work/src.app" 5000 $((1024 * 1024 * 1024))
read -r size unpacked _ < <("$tool" package "$work/src.app" "$work/release.zip")
rm -rf "$work/src.app"
echo "package $size bytes, unpacked $unpacked bytes"

echo "-- unpack vs unzip -q + sync (median of 3)"
hyperfine --style basic --runs 3 --export-json "$work/unpack.json" \
  --prepare "rm -rf '$work/out'; sync" \
  -n unpack "'$tool' unpack '$work/release.zip' '$work/out' $unpacked" \
  -n unzip+sync "unzip -q '$work/release.zip' -d '$work/out' && sync" >/dev/null
median "$work/unpack.json"
rm -rf "$work/out"; sync
echo "peak KiB unpack: $(peak "$tool" unpack "$work/release.zip" "$work/out" "$unpacked")"
rm -rf "$work/out"; sync
echo "peak KiB unzip: $(peak unzip -q "$work/release.zip" -d "$work/out")"
rm -rf "$work/out" "$work/release.zip"; sync

echo "-- verify_payload vs grep -c -F on three 200 MB executables (median of 5)"
marker=$("$build/release_contract/nk_policy_marker" 1.4.0)
"$tool" make-executables "$work/v.app" $((200 * 1000 * 1000)) 1.4.0
bins=("$work/v.app/Contents/MacOS/"{norvak-desk,norvak-desk-runtime,nkdesk-updater})
hyperfine --style basic --warmup 1 --runs 5 --export-json "$work/verify.json" \
  -n verify_payload "'$tool' verify '$work/v.app' 1.4.0" \
  -n grep "grep -c -F '$marker' ${bins[*]}" >/dev/null
median "$work/verify.json"
echo "peak KiB verify_payload: $(peak "$tool" verify "$work/v.app" 1.4.0)"
echo "peak KiB grep: $(peak grep -c -F "$marker" "${bins[@]}")"
