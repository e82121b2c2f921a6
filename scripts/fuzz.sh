#!/usr/bin/env bash
# Builds the libFuzzer target of the string parsers in build-fuzz/ (clang,
# ASan, UBSan) and runs it for the given number of seconds (default 60) on a
# copy of fuzz/corpus/. The growing corpus, the logs and any findings stay
# outside the tree, in $KIV_FUZZ_DIR (default ${TMPDIR:-/tmp}/kiv-fuzz); a
# finding worth keeping is promoted by hand into a regression test. Runs
# $KIV_FUZZ_WORKERS processes (default 1, at most 4: the machine is shared).
# Fails if the run left a finding. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds="${1:-60}"
workers="${KIV_FUZZ_WORKERS:-1}"
if [ "$workers" -gt 4 ]; then
    workers=4
fi
work="${KIV_FUZZ_DIR:-${TMPDIR:-/tmp}/kiv-fuzz}"

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF -DKIV_WERROR=ON
cmake --build build-fuzz -j 8 --target kiv_fuzz_parsers

mkdir -p "$work/corpus" "$work/findings" "$work/logs"
cp -n fuzz/corpus/* "$work/corpus/"
rm -f "$work"/logs/fuzz-*.log
before="$(ls "$work/findings" | wc -l)"

echo "==== fuzzing for ${seconds}s with $workers process(es) in $work"
# With -jobs each process writes its log to fuzz-<n>.log in the current folder.
(cd "$work/logs" &&
 "$root/build-fuzz/fuzz/kiv_fuzz_parsers" "$work/corpus" \
     -dict="$root/fuzz/kiv.dict" -max_len=16384 -timeout=10 \
     -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
     -artifact_prefix="$work/findings/" -print_final_stats=1) || true

runs="$(cat "$work"/logs/fuzz-*.log | awk '/^stat::number_of_executed_units:/ {n += $2} END {print n + 0}')"
echo "==== $runs executions in ${seconds}s on $(date -u +%Y-%m-%d); corpus: $(ls "$work/corpus" | wc -l) inputs"

after="$(ls "$work/findings" | wc -l)"
if [ "$after" -ne "$before" ]; then
    echo "fuzz.sh: new findings in $work/findings (logs in $work/logs):" >&2
    ls -t "$work/findings" | head -n "$((after - before))" >&2
    exit 1
fi
