#!/usr/bin/env bash
# What large listings cost the other requests of their loop: pier on one CPU
# serving a directory of 100,000 entries (a 3 MB listing), four clients
# listing it over and over, and a small GET on the same loop every
# millisecond; bench/listing_latency prints the small GET's latency and the
# listings' own time. Run it in a private network namespace (it owns port
# 9000), with pier's CPU and the run's length as options:
#
#   tests/e2e/netns_run.sh bench/listing_latency.sh path/to/pier [cpu] [seconds]
set -euo pipefail
bench="$(cd "$(dirname "$0")" && pwd)"
pier="${1:?usage: listing_latency.sh path/to/pier [cpu] [seconds]}"
pier="$(cd "$(dirname "$pier")" && pwd)/$(basename "$pier")"
cpu="${2:-1}"
seconds="${3:-10}"
. "$bench/bench_tools.sh"
need_bench_tool listing_latency

work="$(mktemp -d /tmp/pier-listing-latency.XXXXXX)"
. "$bench/pier_process.sh"
trap 'stop_pier; rm -rf "$work"' EXIT

mkdir -p "$work/www/big"
echo small >"$work/www/small.txt"
python3 - "$work/www/big" <<'PY'
import os, sys
os.chdir(sys.argv[1])
for i in range(100000):
    os.close(os.open("f%06d" % i, os.O_CREAT | os.O_WRONLY, 0o644))
PY
start_pier "$pier" "$work/www" /dev/null "$cpu"
# The clients stay off pier's CPU.
others="$(python3 -c "import os; print(','.join(str(c) for c in sorted(os.sched_getaffinity(0)) if c != $cpu))")"
taskset -c "$others" "$tools/listing_latency" --listers 4 --seconds "$seconds"
