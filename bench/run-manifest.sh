#!/usr/bin/env bash
# verify + select: medians per release count and the ratio each doubling costs.
# Usage: bench/run-manifest.sh <build dir>
set -euo pipefail
build=${1:?build directory}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/nk_bench" --benchmark_filter='BM_VerifyAndSelect' --benchmark_repetitions=15 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
medians = {}
for r in runs:
    if r.get("aggregate_name") == "median":
        count = int(r["run_name"].split("/")[1])
        medians[count] = (r["real_time"], r["time_unit"], int(r.get("document_bytes", 0)))
for count in sorted(medians):
    t, unit, size = medians[count]
    print(f"verify+select {count:4d} releases, {size:6d} bytes: median {t:9.1f} {unit}")
counts = sorted(medians)
for a, b in zip(counts, counts[1:]):
    print(f"ratio {b}/{a} releases: {medians[b][0] / medians[a][0]:.2f}")
PY
