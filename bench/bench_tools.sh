# Sourced by the benchmark scripts that drive load with the tools of this
# directory: where those are built ($tools; PIER_BENCH_TOOLS points it
# elsewhere, as CTest does into its own build tree), and how a missing one
# is built. Expects $bench, the directory of this file.

tools="${PIER_BENCH_TOOLS:-$bench/../build-bench-tools}"

# need_bench_tool TARGET: builds TARGET into $tools when it is not there yet.
need_bench_tool() {
  [ -x "$tools/$1" ] && return 0
  echo "bench: building bench/$1" >&2
  cmake -S "$bench" -B "$tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$tools" --target "$1" >/dev/null
}
