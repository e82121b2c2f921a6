#!/usr/bin/env bash
# Builds the library in build/ and runs the demonstration script against it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake -S . -B build
cmake --build build --target kiv -j "$(nproc)"
tclsh examples/demo.tcl
