#!/usr/bin/env bash
# Two builds of pier, one before a change and one after it, measured in
# interleaved rounds (before, after, before, after, ...) on the same
# scenarios, so that the machine's drift within the hour falls on both
# alike; prints each scenario's median requests (or messages) a second and
# the ratio after/before. pier runs on the first CPUs, the load on the rest.
# Run it in a private network namespace (each pier owns port 9000 in turn):
#
#   tests/e2e/netns_run.sh bench/before_after.sh OLD_PIER NEW_PIER [seconds] [rounds]
#
# PIER_BENCH_ONLY=text keeps only the scenarios whose names contain text;
# PIER_BENCH_SERVER_CPUS=0 runs pier on one CPU.
set -euo pipefail
bench="$(cd "$(dirname "$0")" && pwd)"
before="$(realpath "${1:?usage: before_after.sh OLD_PIER NEW_PIER [seconds] [rounds]}")"
after="$(realpath "${2:?usage: before_after.sh OLD_PIER NEW_PIER [seconds] [rounds]}")"
seconds="${3:-2}"
rounds="${4:-5}"
. "$bench/bench_tools.sh"
need_bench_tool ws_load
ncpu=$(nproc)
# pier on the first four CPUs, or those PIER_BENCH_SERVER_CPUS names (0 for
# one); the load always on the fifth and after.
server_cpus="${PIER_BENCH_SERVER_CPUS:-0-3}"
load_cpus="4-$((ncpu - 1))"

work="$(mktemp -d /tmp/pier-before-after.XXXXXX)"
. "$bench/pier_process.sh"
trap 'stop_pier; rm -rf "$work"' EXIT

www="$work/www"
mkdir -p "$www/dir"
head -c 1024 /dev/urandom >"$www/1k.bin"
head -c 1024 /dev/zero | tr '\0' 'x' >"$www/1k.txt"
head -c $((1024 * 1024)) /dev/urandom >"$www/1m.bin"
for i in $(seq 200); do : >"$www/dir/entry-$i.txt"; done

# name, then the command whose output gives the rate
scenarios=(
  "kept-alive 1k.txt, 64 connections|wrk 1k.txt -c64"
  "kept-alive 1k.bin, 64 connections|wrk 1k.bin -c64"
  "kept-alive 1k.txt, 1000 connections|wrk 1k.txt -c1000"
  "new connection per request, 64 clients|wrk 1k.bin -c64 -H Connection:close"
  "1 MiB file, 16 connections|wrk 1m.bin -c16"
  "range of 1k.txt, 64 connections|wrk 1k.txt -c64 -H Range:bytes=10-99"
  "listing of 200 entries, 64 connections|wrk dir/ -c64"
  "WebSocket echo 64 B, 64 connections|ws 64 64"
  "WebSocket echo 64 B, 1000 connections|ws 1000 64"
  "WebSocket echo 64 KiB, 64 connections|ws 64 65536"
  "WebSocket echo 64 KiB, 1000 connections|ws 1000 65536"
)

rate() {  # the scenario's command → requests or messages a second
  read -r kind a b c d <<<"$1"
  if [ "$kind" = wrk ]; then
    local extra=()
    [ -n "${c:-}" ] && extra=("$c" "$d")
    taskset -c "$load_cpus" wrk -t8 "$b" -d"${seconds}s" -s "$bench/wrk_report.lua" "${extra[@]}" \
      "http://127.0.0.1:9000/$a" | sed -n 's/^RESULT requests=\([0-9]*\) .* duration_us=\([0-9]*\) .*/\1 \2/p' |
      awk '{ printf "%.0f\n", $1 / ($2 / 1e6) }'
  else
    taskset -c "$load_cpus" "$tools/ws_load" --connections "$a" --size "$b" --duration "$seconds" --threads 8 |
      sed -n 's/^RESULT .* msgs_per_s=\([0-9.]*\) .*/\1/p' | awk '{ printf "%.0f\n", $1 }'
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '| scenario | before | after | after / before |\n|---|---:|---:|---:|\n'
for scenario in "${scenarios[@]}"; do
  name="${scenario%%|*}"
  command="${scenario#*|}"
  [[ "$name" == *"${PIER_BENCH_ONLY:-}"* ]] || continue
  : >"$work/before" && : >"$work/after"
  for _ in $(seq "$rounds"); do
    for side in before after; do
      start_pier "${!side}" "$www" /dev/null "$server_cpus"
      rate "$command" >>"$work/$side"
      stop_pier
    done
  done
  b=$(median <"$work/before")
  a=$(median <"$work/after")
  printf '| %s | %.0f | %.0f | %.2fx |\n' "$name" "$b" "$a" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
done
