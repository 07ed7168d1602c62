#!/usr/bin/env bash
# Runs each fuzz target for a while: run.sh BUILD_DIR SECONDS_PER_TARGET.
# The corpus grows in BUILD_DIR/corpus/<target>, seeded from fuzz/seeds/<target>;
# an input that breaks a target is kept in BUILD_DIR/findings/ and ends the run
# with a failure.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings" "$build/logs"
targets=(release_index target_header member_path unpack)
passed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  if ! "$build/${target}_fuzz" "$corpus" "$here/seeds/$target" -dict="$here/dicts/$target.dict" \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target failed; the input is in $build/findings/"
    echo "fuzz: $passed passed, 1 failed"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" | sed 's/^/   /'
  echo "   corpus: $(find "$corpus" -type f | wc -l) inputs"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
