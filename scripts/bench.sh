#!/usr/bin/env bash
# Builds kiv in Release mode in build-bench/ (configuring it on first use) and
# runs the benchmarks: by default the Tcl comparison with SQLite, whose
# options pass through (-huge, -runs N, -sizes "N ...", -only PATTERN); with
# --records the record-level Google Benchmark program instead, with any
# further arguments passed to it (e.g. --benchmark_filter=Join); with --relvar
# the relvar comparison with SQLite, whose options pass through too
# (-runs N, -minops N, -sizes "N ...", -only PATTERN, -memory N, -nomemory); with
# --hostile the reading of hostile text at growing sizes (-sizes "S ...",
# -only PATTERN, -budget SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

dir=build-bench
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=ON
fi
cmake --build "$dir" -j "$(nproc)"

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
if [ "${1:-}" = "--records" ]; then
    shift
    exec "$dir/bench/kiv_bench_records" "$@"
fi
if [ "${1:-}" = "--relvar" ]; then
    shift
    exec tclsh bench/relvar_vs_sqlite.tcl -builddir "$dir" "$@"
fi
if [ "${1:-}" = "--hostile" ]; then
    shift
    exec tclsh bench/parse_hostile.tcl -builddir "$dir" "$@"
fi
exec tclsh bench/relation_vs_sqlite.tcl -builddir "$dir" "$@"
