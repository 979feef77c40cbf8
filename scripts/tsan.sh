#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer (build/tsan) and runs them; any race reported
# fails its test. Usage: scripts/tsan.sh [all|server]
#   all:    the core's sessions, directories, table and record locks, transactions, readers beside
#           writers and remote sessions, the database server's tests and the end-to-end tests
#   server: the database server's own tests and its end-to-end tests alone (what scripts/test.sh
#           runs, so that CI on two cores stays within its time)
# Only the programs asked for are compiled, at -O1 with line tables only: enough for the sanitizer's
# reports, and about a quarter of a full build's compile time.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-all}"
server=(trelsa_server_tests trelsa_server_admin_tests trelsa_server_e2e_tests)
case "$kind" in
  all)    targets=("${server[@]}" trelsa_core_concurrency_tests trelsa_e2e_tests) ;;
  server) targets=("${server[@]}") ;;
  *) echo "usage: $0 [all|server]" >&2; exit 2 ;;
esac
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DORVEX_TSAN=ON -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_APP=OFF >/dev/null
cmake --build build/tsan --parallel "$(nproc)" --target "${targets[@]}"
# The exit code marks a test program that reported a race as failed. No suppressions: a race found
# is mended, not hidden.
export TSAN_OPTIONS="second_deadlock_stack=1 exitcode=66"
echo "== concurrency tests with ThreadSanitizer (build/tsan, $kind)"
# Each program's tests are listed by CTest's label-free names, so the programs are run through
# their own test lists: a program left unbuilt here shows as *_NOT_BUILT and is left out. The
# server's frame fuzz corpus is no concurrency test and runs in the other two builds.
# setarch -R: the sanitizer's fixed memory layout needs the address space unrandomised.
setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure --parallel "$(nproc)" --timeout 900 \
  -E '_NOT_BUILT$|^ServerFuzzCorpus\.'
