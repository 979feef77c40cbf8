#!/usr/bin/env bash
# Sets the machine up, builds with the sanitizers and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh asan
# A short libFuzzer run of the fuzz targets first (longer runs by hand: see scripts/fuzz.sh), so
# that CTest's summary is the last thing printed.
if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh 10
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" --timeout 900
