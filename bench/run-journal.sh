#!/usr/bin/env bash
# transaction::load over journals of 1 to 100,000 entries: median time against the plain read
# of the same file, and the peak memory of each length measured in its own process.
# Usage: bench/run-journal.sh <build dir>
set -euo pipefail
build=${1:?build directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 1000 10000 100000; do
  /usr/bin/time -f %M -o "$work/rss-$n" "$build/bench/nk_bench" \
    --benchmark_filter="^BM_TransactionLoad/$n\$" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/load-$n.json"
done
"$build/bench/nk_bench" --benchmark_filter='^BM_JournalReadFloor/100000$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/floor.json"
python3 - "$work" <<'PY'
import json, sys, os
work = sys.argv[1]
def median(path):
    for r in json.load(open(path))["benchmarks"]:
        if r.get("aggregate_name") == "median":
            return r
rows = {}
for n in (1, 1000, 10000, 100000):
    r = median(os.path.join(work, f"load-{n}.json"))
    rss = int(open(os.path.join(work, f"rss-{n}")).read().split()[-1])
    rows[n] = (r["real_time"], int(r["journal_bytes"]), int(r["peak_rss_kib"]), rss)
    print(f"load {n:6d} entries, {rows[n][1]:10d} bytes: median {r['real_time']:9.2f} ms, "
          f"peak RSS in load's process {rows[n][2]:6d} KiB (GNU time {rss} KiB)")
floor = median(os.path.join(work, "floor.json"))
print(f"plain read of the 100000-entry journal: median {floor['real_time']:.2f} ms; "
      f"load/read ratio {rows[100000][0] / floor['real_time']:.1f}")
print(f"peak RSS 100000 vs 1 entries: {rows[100000][3] - rows[1][3]:+d} KiB "
      f"({rows[100000][3] / rows[1][3]:.2f}x)")
PY
