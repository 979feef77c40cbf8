#!/usr/bin/env bash
# Sets the machine up, then builds and runs every test twice through CTest: with the sanitizers
# (AddressSanitizer and UndefinedBehaviorSanitizer), then optimised; last, the database server's
# tests under ThreadSanitizer. A test that fails in any build fails the run; nothing is retried.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
# Each step's time, so that a slow machine shows where its minutes went.
step() { echo "== $1 ($((SECONDS - started)) s since the start)"; }
bash scripts/setup.sh
step "sanitizer build (build/asan)"
bash scripts/build.sh asan
# A short libFuzzer run of the fuzz targets first (longer runs by hand: see scripts/fuzz.sh), so
# that CTest's summaries are the last things printed.
if command -v clang++ >/dev/null; then
  step "fuzz targets"
  bash scripts/fuzz.sh 10
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
step "tests with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)"
ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" --timeout 900 || status=1
step "optimised build (build/opt)"
bash scripts/build.sh opt
step "tests optimised (build/opt)"
ctest --test-dir build/opt --output-on-failure --parallel "$(nproc)" --timeout 900 || status=1
# The database server's tests once more under ThreadSanitizer (scripts/tsan.sh all runs the
# engine's other concurrency tests too, by hand).
step "server tests with ThreadSanitizer (build/tsan)"
bash scripts/tsan.sh server || status=1
step "done"
exit "$status"
