#!/usr/bin/env bash
# Builds kiv twice, plain in build/ and instrumented with AddressSanitizer and
# UBSan in build-asan/, and runs every test in both. Warnings fail the build.
# Fails if anything failed; both test runs happen either way.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DKIV_WERROR=ON
cmake --build build -j "$jobs"
cmake -S . -B build-asan -DKIV_SANITIZE=ON -DKIV_WERROR=ON
cmake --build build-asan -j "$jobs"

status=0
echo "==== tests: build/"
(cd build && ctest --output-on-failure -j "$jobs") || status=1
echo "==== tests: build-asan/ (AddressSanitizer, UBSan)"
(cd build-asan && ctest --output-on-failure -j "$jobs") || status=1

if [ "$status" -ne 0 ]; then
    echo "test.sh: FAILED (see the ctest reports above)" >&2
fi
exit "$status"
