#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers) and runs
# each for a bounded time on a copy of its seed corpus. Exits non-zero when any target finds a
# crash, a sanitizer report or a broken property; the reproducer is kept under the build folder.
#   fuzz/run.sh [seconds per target, default 20] [target ...]   (targets without "fuzz_")
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-20}"
[ $# -gt 0 ] && shift
build="${PCSUITE_FUZZ_BUILD:-build-fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_all
targets="$*"
[ -z "$targets" ] && targets=$(cd fuzz/corpus && ls)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
failed=""
for t in $targets; do
  work="$build/fuzz-work/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  echo "== $t (${seconds}s)"
  # A target that does not end on its own (a thread that never stops) fails instead of hanging.
  if timeout -k 10 "$((seconds + 120))" "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work/corpus" >"$work/log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$work/log" | tr '\n' ' '
    echo
  else
    echo "FAILED: $t (log $work/log)"
    tail -n 40 "$work/log"
    failed="$failed $t"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets with findings:$failed"
  exit 1
fi
echo "all fuzz targets ran clean"
