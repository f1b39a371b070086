#!/usr/bin/env bash
# The unpack against `unzip -q` + `sync` and against the inflate floor (the CPU time of
# decompressing the package to /dev/null, divided by the cores), with all workers and with
# one, for packages of NK_BENCH_UNPACK_CASES ("<files>x<bytes each>", default 5,000 files of
# 210 KiB = 1 GiB, 2,000 of 128 KiB = 256 MiB, 19,000 of 4 KiB); peak memory above the idle
# program; for the case with the most files, the system calls per file (strace -c -f). Then
# the unpack's bounds with all workers and with one (NK_BENCH_BOUNDS=0 leaves them out): time to the
# error, bytes written and peak memory for an entry failing late before three large ones, for
# entries inflating past the release, and for a central directory swollen by comments. Last,
# the marker check of three 200 MB executables against `grep -c -F`. Medians of
# NK_BENCH_ROUNDS runs (default 3), every peer measured in the same run.
#   bench/run-unpack.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${NK_BENCH_ROUNDS:-3}
cases=${NK_BENCH_UNPACK_CASES:-5000x214748 2000x131072 19000x4096}
tool="$build/bench/nk_unpack_tool"
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/nk-unpack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

peak() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1; cat "$work/peak"; }
# CPU seconds (user + system) of one run.
cpu() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1; awk '{print $1 + $2}' "$work/cpu"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
idle_kib=$(peak "$tool" idle)
echo "machine: $cores cores; load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

most_files=$(for c in $cases; do echo "${c%x*}"; done | sort -n | tail -1)
for c in $cases; do
  files=${c%x*} each=${c#*x}
  echo "-- $files files of $each bytes"
  "$tool" make-bundle "$work/src.app" "$files" $((files * each))
  read -r size unpacked _ < <("$tool" package "$work/src.app" "$work/release.zip")
  rm -rf "$work/src.app"
  echo "package $size bytes, unpacked $unpacked bytes"
  hyperfine --style basic --runs "$rounds" --export-json "$work/unpack.json" \
    --prepare "rm -rf '$work/out'; sync" \
    -n all-workers "'$tool' unpack '$work/release.zip' '$work/out' $unpacked" \
    -n one-worker "'$tool' unpack '$work/release.zip' '$work/out' $unpacked 1" \
    -n unzip+sync "unzip -q '$work/release.zip' -d '$work/out' && sync" >/dev/null
  floor=$(for _ in $(seq "$rounds"); do cpu unzip -p "$work/release.zip"; done | median)
  python3 - "$work/unpack.json" "$floor" "$cores" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
floor = float(sys.argv[2]) / int(sys.argv[3])
a, one, unzip = r["all-workers"], r["one-worker"], r["unzip+sync"]
print(f"  unpack, all workers  {a:6.2f} s   one worker {one:6.2f} s   unzip -q + sync {unzip:6.2f} s")
print(f"  inflate floor (unzip -p CPU / {sys.argv[3]} cores) {floor:6.2f} s")
print(f"  ratios: all/unzip+sync {a / unzip:.2f} (goal <= 0.6), all/floor {a / floor:.2f} "
      f"(goal <= 1.5), all/one {a / one:.2f}")
PY
  rm -rf "$work/out"; sync
  all_kib=$(peak "$tool" unpack "$work/release.zip" "$work/out" "$unpacked")
  rm -rf "$work/out"; sync
  one_kib=$(peak "$tool" unpack "$work/release.zip" "$work/out" "$unpacked" 1)
  rm -rf "$work/out"; sync
  echo "  peak above idle ($((idle_kib / 1024)) MiB): all workers $(((all_kib - idle_kib) / 1024)) MiB," \
    "one worker $(((one_kib - idle_kib) / 1024)) MiB (goal <= 16)"
  if [[ "$files" == "$most_files" ]] && command -v strace >/dev/null; then
    strace -f -c -o "$work/calls" "$tool" unpack "$work/release.zip" "$work/out" "$unpacked" \
      >/dev/null
    rm -rf "$work/out"; sync
    echo "  system calls per file (strace -c -f, all workers):"
    awk -v n="$files" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $4 / n >= 0.05 {
      printf "    %-16s %6.2f\n", $NF, $4 / n }' "$work/calls"
  fi
  rm -f "$work/release.zip"
done

if [[ "${NK_BENCH_BOUNDS:-1}" != 0 ]]; then
  echo "-- the unpack's bounds: seconds, bytes handed to write(2), outcome; peak above idle"
  for kind in late-failure liars comments; do
    unpacked=$("$tool" make-hostile "$kind" "$work/hostile.zip")
    for workers in 0 1; do
      rm -rf "$work/out"; sync
      /usr/bin/time -f '%M' -o "$work/peak" \
        "$tool" try "$work/hostile.zip" "$work/out" "$unpacked" "$workers" >"$work/try.out"
      label=$([[ "$workers" == 0 ]] && echo "all workers" || echo "one worker")
      echo "  $kind, $label: $(cat "$work/try.out"); peak $((($(cat "$work/peak") - idle_kib) / 1024)) MiB"
    done
    rm -rf "$work/out" "$work/hostile.zip"; sync
  done
fi

echo "-- verify_payload vs grep -c -F on three 200 MB executables (median of 5)"
marker=$("$build/release_contract/nk_policy_marker" 1.4.0)
"$tool" make-executables "$work/v.app" $((200 * 1000 * 1000)) 1.4.0
bins=("$work/v.app/Contents/MacOS/"{norvak-desk,norvak-desk-runtime,nkdesk-updater})
hyperfine --style basic --warmup 1 --runs 5 --export-json "$work/verify.json" \
  -n verify_payload "'$tool' verify '$work/v.app' 1.4.0" \
  -n grep "grep -c -F '$marker' ${bins[*]}" >/dev/null
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%s=%.3f" % (x["command"], x["median"]) for x in r)); print("ratio %.2f" % (r[0]["median"]/r[1]["median"]))' "$work/verify.json"
echo "peak KiB verify_payload: $(peak "$tool" verify "$work/v.app" 1.4.0)"
echo "peak KiB grep: $(peak grep -c -F "$marker" "${bins[@]}")"
