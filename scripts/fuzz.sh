#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a fixed number of runs,
# starting from its seeds (fuzz/corpus/<target>/) and the inputs that once
# failed (fuzz/regressions/<target>/). New inputs go to a temporary folder,
# never into the tree; a failing input is kept under build/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [runs] [target...]
#   runs     runs per target: 2000 by default (what CI does); 1000000 by hand
#   target   names under fuzz/corpus/ (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
runs="${1:-2000}"
[ $# -gt 0 ] && shift
bash scripts/install-deps.sh

# Warnings are errors in CI; elsewhere the build folder keeps its own setting
# (switching it would rebuild everything).
settings=()
if [ "${CI:-}" = "true" ]; then settings+=(-DNVX_WERROR=ON); fi
jobs="${NVX_JOBS:-$(nproc)}"
cmake --preset fuzz "${settings[@]}" >/dev/null
cmake --build --preset fuzz -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
# Every target that is built has seeds.
for binary in build/fuzz/fuzz/fuzz_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue # skip the build's own folders (moc output)
  name="$(basename "$binary")"; name="${name#fuzz_}"
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz target $name has no seeds under fuzz/corpus/$name" >&2; exit 1; }
done

# A small quarantine (as large fuzzing farms use) keeps freed memory hot: with
# the default 256 MiB every run touches fresh pages and runs ten times slower.
# Use-after-free is still caught within the last 10 MiB freed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=10}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
failed=()
for target in "${targets[@]}"; do
  work="$(mktemp -d)"
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$artifacts"
  inputs=("$work" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  echo "== $target: $runs runs"
  if ! "build/fuzz/fuzz/fuzz_$target" -runs="$runs" -max_len=8192 -timeout=30 -rss_limit_mb=2560 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "${inputs[@]}" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    failed+=("$target")
  else
    grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|Done)|disabled leak detection" "$work.log" || true
  fi
  rm -rf "$work" "$work.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs under build/fuzz/artifacts/)" >&2
  exit 1
fi
