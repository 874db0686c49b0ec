#!/usr/bin/env bash
# A few seconds' check that the benchmark's tools still measure pier: wrk on a
# 1 KiB file for 1 s and bench/ws_load with 4 connections for 1 s must both
# see non-zero throughput, and every echo must match. No peers, no figures
# kept. Run it in a private network namespace (it owns port 9000):
#
#   tests/e2e/netns_run.sh bench/smoke.sh path/to/pier
set -euo pipefail
bench="$(cd "$(dirname "$0")" && pwd)"
pier="${1:?usage: smoke.sh path/to/pier}"
pier="$(cd "$(dirname "$pier")" && pwd)/$(basename "$pier")"
. "$bench/bench_tools.sh"

if ! command -v wrk >/dev/null; then
  echo "bench smoke: wrk is not installed (apt-get install wrk; scripts/setup installs it)" >&2
  exit 1
fi
need_bench_tool ws_load

work="$(mktemp -d /tmp/pier-bench-smoke.XXXXXX)"
. "$bench/pier_process.sh"
trap 'stop_pier; rm -rf "$work"' EXIT

mkdir "$work/www"
head -c 1024 /dev/zero | tr '\0' 'x' >"$work/www/1k.txt"
start_pier "$pier" "$work/www" "$work/pier.log"

fail=0
http=$(wrk -t2 -c8 -d1s -s "$bench/wrk_report.lua" http://127.0.0.1:9000/1k.txt | grep '^RESULT' || true)
echo "wrk:     ${http:-no result}"
requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$http")
errors=$(sed -n 's/.*socket_errors=\([0-9]*\) status_errors=\([0-9]*\).*/\1 \2/p' <<<"$http")
if [ -z "$requests" ] || [ "$requests" -eq 0 ]; then
  echo "bench smoke: wrk saw no request answered" >&2
  fail=1
elif [ "$errors" != "0 0" ]; then
  echo "bench smoke: wrk saw errors (socket, status): $errors" >&2
  fail=1
fi

ws=$("$tools/ws_load" --port 9000 --connections 4 --size 64 --duration 1 --threads 2) || {
  echo "bench smoke: ws_load failed: $ws" >&2
  fail=1
}
echo "ws_load: $ws"
if ! grep -q ' mismatches=0 failures=0' <<<"$ws" || grep -q ' messages=0 ' <<<"$ws"; then
  echo "bench smoke: WebSocket echo had mismatches, failures or no message" >&2
  fail=1
fi

if [ "$fail" = 0 ]; then
  echo "bench smoke: ok"
fi
exit "$fail"
