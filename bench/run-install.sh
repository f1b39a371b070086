#!/usr/bin/env bash
# The whole installation against the same work done by hand, for releases of NK_BENCH_CASES
# ("<MiB unpacked>:<files>", default 1 GiB in 5,000 files, 256 MiB in 2,000, 76 MiB in 19,000),
# published with nkrelease and served by `nkrelease serve` on 127.0.0.1. The installer runs
# from consent to launch; the hand pipeline is `curl -o`, `sha256sum -c`, `unzip -q` into a
# staging directory, `sync`, the code-signature check (the same tool with the same arguments
# the installer runs), `mv` into place. Medians of NK_BENCH_ROUNDS runs (default 3) with
# hyperfine, their ratio, the installer's peak RSS above the idle process (also for a 100 MiB
# release), and where its time goes, phase by phase, from its own progress reports. NK_BENCH_PROFILE=1 adds one more run
# under `perf record` (CPU samples) and `perf trace -s` (time in system calls, waits included).
#   bench/run-install.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${NK_BENCH_ROUNDS:-3}
cases=${NK_BENCH_CASES:-1024:5000 256:2000 76:19000}
small_mib=${NK_BENCH_SMALL_MIB:-100}
tool="$build/bench/nk_install_tool"
nkrelease="$build/nkrelease/nkrelease"

work=$(mktemp -d "${TMPDIR:-/tmp}/nk-bench-install-XXXXXX")
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "${NK_BENCH_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/apps" "$work/data"
"$nkrelease" serve --dir "$work/www" --port 0 --cert-out "$work/ca.pem" >"$work/serve.out" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/serve.out" ]] && break; sleep 0.1; done
origin=$(head -n1 "$work/serve.out")
[[ "$origin" == https://* ]] || { echo "the release server did not start" >&2; exit 1; }
"$nkrelease" keygen --secret-key "$work/release.key" --public-key "$work/public.txt" >/dev/null
public_key=$(tr -d '\n' <"$work/public.txt")

# Makes, seals and publishes a release of $2 MiB in $3 files as version $1; sets package, url, sha.
publish() {
  local version=$1 mib=$2 count=$3 bundle="$work/NorvakAI助手.app"
  rm -rf "$bundle"
  "$tool" make-app "$bundle" "$count" $((mib * 1024 * 1024)) "$version"
  "$nkrelease" seal --bundle "$bundle" >/dev/null
  "$nkrelease" publish --bundle "$bundle" --key "$work/release.key" --release-dir "$work/www" \
    --origin "$origin" --id "bench-${version//./-}" >/dev/null
  rm -rf "$bundle"
  package="$work/www/releases/$version/release.zip"
  url="$origin/releases/$version/release.zip"
  sha=$(openssl dgst -sha256 -r "$package" | cut -d' ' -f1)
}

target="$work/apps/NorvakAI助手.app"
export NKDESK_STANDIN_CONSENT=install NKDESK_DATA_DIR="$work/data/voz.ovizizoved.are"
install=("$tool" install "$target" "$origin" "$public_key" "$work/ca.pem")
# Peak RSS in KiB of one run; the run's own output goes to run.log.
peak() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; return 1; }; cat "$work/peak"; }
fresh() { rm -rf "$work/apps"; mkdir -p "$work/apps"; rm -f "$work/timing.discard"; sync; }

mapfile -t codesign < <("$tool" codesign)
echo "machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
idle_kib=$(peak "$tool" idle)

echo "-- publishing a ${small_mib} MiB release (peak memory only)"
publish 1.3.0 "$small_mib" 500
fresh
small_kib=$(peak "${install[@]}" "$work/timing.discard")
[[ -d "$target" ]] || { echo "the installer did not install the 100 MiB release" >&2; exit 1; }
echo "peak RSS above idle ($((idle_kib / 1024)) MiB), ${small_mib} MiB release:" \
  "$(((small_kib - idle_kib) / 1024)) MiB (goal <= 16)"

patch=0
for c in $cases; do
  size_mib=${c%:*} files=${c#*:}
  patch=$((patch + 1))
  echo "-- publishing a ${size_mib} MiB release of $files files"
  publish "1.4.$patch" "$size_mib" "$files"
  echo "package $(stat -c %s "$package") bytes"

  hand="curl -s -o '$work/apps/release.zip' --cacert '$work/ca.pem' '$url' \
    && echo '$sha  $work/apps/release.zip' | sha256sum -c --quiet \
    && unzip -q '$work/apps/release.zip' -d '$work/apps/staging' && sync \
    && '${codesign[0]}' --verify --deep --strict -R '${codesign[1]}' '$work/apps/staging/payload' \
    && mv '$work/apps/staging/payload' '$target'"
  inst="$(printf '%q ' "${install[@]}") '$work/timing'"
  rm -f "$work/timing"
  hyperfine --style basic --runs "$rounds" --export-json "$work/whole.json" \
    --prepare "rm -rf '$work/apps'; mkdir -p '$work/apps'; sync" \
    -n installer "$inst" -n by-hand "$hand" >/dev/null
  [[ -x "$target/Contents/MacOS/norvak-desk" ]] || { echo "nothing installed" >&2; exit 1; }

  fresh
  big_kib=$(peak "${install[@]}" "$work/timing.discard")

  python3 - "$work/whole.json" "$work/timing" "$idle_kib" "$big_kib" "$size_mib" "$files" \
    "$rounds" <<'PY'
import json, statistics, sys
whole, timing, idle, big, size_mib, files, rounds = sys.argv[1:]
r = {x["command"]: x["median"] for x in json.load(open(whole))["results"]}
print(f"whole run, {size_mib} MiB in {files} files, median of {rounds}")
print(f"  installer (consent to launch)  {r['installer']:7.2f} s")
print(f"  by hand (curl, sha256sum -c, unzip -q, sync, codesign, mv)  {r['by-hand']:7.2f} s")
print(f"  ratio installer/by hand  {r['installer'] / r['by-hand']:.3f}")
idle, big = int(idle), int(big)
print(f"  peak RSS above idle: {(big - idle) / 1024:.1f} MiB (goal <= 16)")
phases = {}
for line in open(timing):
    name, seconds = line.split()
    phases.setdefault(name, []).append(float(seconds))
print("  installer's time by phase (median of the runs):")
total = sum(statistics.median(v) for v in phases.values())
for name in ["before", "fetch", "flush", "digest", "unpack", "checks", "placement"]:
    if name in phases:
        m = statistics.median(phases[name])
        print(f"    {name:10s} {m:7.2f} s  {100 * m / total:5.1f}%")
PY
done

if [[ -n "${NK_BENCH_PROFILE:-}" ]]; then
  echo "-- profile of one run: CPU samples by function"
  fresh
  perf record -q -e cpu-clock -F 999 -o "$work/perf.data" -- "${install[@]}" \
    "$work/timing.discard" >/dev/null 2>&1
  perf report -q -i "$work/perf.data" --stdio --no-children --sort dso,sym 2>/dev/null |
    grep -E '^ +[0-9]' | head -n 15 || true
  echo "-- profile of one run: system calls by total time (waits included)"
  fresh
  perf trace -s -o "$work/trace.txt" -- "${install[@]}" "$work/timing.discard" >/dev/null 2>&1 ||
    true
  grep -E '^ +[a-z_0-9]+ +[0-9]+ ' "$work/trace.txt" | sort -k4 -n -r | head -n 12 || true
fi
