#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every one of them for a bounded time.
#
#   tests/fuzz/run.sh [seconds per target] [target ...]
#
# Seconds default to $PIER_FUZZ_SECONDS or 20; targets to all of them
# (request_head, chunked_body, reply_head, reply_serializer, byte_ranges, http_date,
# preconditions, sniff, frame_reader, ws_connection, handshake, same_origin).
# $PIER_FUZZ_JOBS targets run at once
# (default 6); the build goes to $PIER_FUZZ_BUILD (default build-fuzz).
#
# The seeds in corpus/<target> are only read; what a run discovers is kept
# in <build>/corpus/<target> for the next run, and a failing input is
# written to <build>/crashes/<target>/ with the target's log beside it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds="${1:-${PIER_FUZZ_SECONDS:-20}}"
shift || true
build="${PIER_FUZZ_BUILD:-$repo/build-fuzz}"
jobs="${PIER_FUZZ_JOBS:-6}"

compiler="${PIER_FUZZ_CXX:-clang++-14}"
if ! command -v "$compiler" >/dev/null; then
  echo "fuzz: $compiler not found (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
# Two runs on one build directory would overwrite each other's logs: the
# second waits for the first.
mkdir -p "$build"
exec 9>"$build/.run.lock"
flock 9

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
fi
cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

# Inputs long enough for each target's limits: the 4096-byte line and
# buffer sizes, the 512 sniffed bytes, frames longer than the read buffer.
max_len() {
  case "$1" in
    chunked_body) echo 12000 ;;
    frame_reader | ws_connection) echo 16000 ;;
    request_head) echo 8192 ;;
    sniff) echo 1200 ;;
    *) echo 1024 ;;
  esac
}

run_one() {
  local target="$1"
  local work="$build/corpus/$target" crashes="$build/crashes/$target" seeds="$here/corpus/$target"
  mkdir -p "$work" "$crashes"
  rm -f "$crashes/status"
  [ -d "$seeds" ] || seeds=""
  # Every check is fatal; leaks count as failures too.
  local status=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$work" $seeds >"$crashes/log.txt" 2>&1 || status=$?
  echo "$status" >"$crashes/status"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
failed=0
running=0
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$target" ]; then
    echo "fuzz: no target $target" >&2
    failed=1
    continue
  fi
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done

wait
for target in "${targets[@]}"; do
  [ -x "$build/fuzz_$target" ] || continue
  log="$build/crashes/$target/log.txt"
  if [ "$(cat "$build/crashes/$target/status" 2>/dev/null)" = "0" ]; then
    runs="$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    echo "fuzz: $target ok ($runs runs)"
  else
    failed=1
    echo "fuzz: $target FAILED; input and log in $build/crashes/$target/" >&2
    grep -v '^#' "$log" | tail -n 60 >&2
  fi
done
exit "$failed"
