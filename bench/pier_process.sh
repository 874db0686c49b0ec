# Sourced by the benchmark scripts that run pier by themselves: starts it in
# a directory and waits until it listens on port 9000, and stops it, by pid.
# Each script runs in a network namespace of its own, so port 9000 is its.

pier_pid=""

# start_pier BINARY DIRECTORY LOG [CPUS]: pier serving DIRECTORY, its log to
# LOG, pinned to CPUS when given.
start_pier() {
  local binary="$1" directory="$2" log="$3" cpus="${4:-}"
  local run=("$binary")
  [ -n "$cpus" ] && run=(taskset -c "$cpus" "$binary")
  (cd "$directory" && exec "${run[@]}" 2>"$log") &
  pier_pid=$!
  for _ in $(seq 200); do
    (exec 3<>/dev/tcp/127.0.0.1/9000) 2>/dev/null && return 0
    kill -0 "$pier_pid" 2>/dev/null || { echo "pier ended: $(tail -3 "$log" 2>/dev/null)" >&2; return 1; }
    sleep 0.05
  done
  echo "pier did not listen on port 9000 within 10 s" >&2
  return 1
}

stop_pier() {
  if [ -n "$pier_pid" ]; then
    kill "$pier_pid" 2>/dev/null || true
    wait "$pier_pid" 2>/dev/null || true
  fi
  pier_pid=""
}
