#!/usr/bin/env bash
# Configures and builds one configuration. Usage: scripts/build.sh [release|asan|opt]
#   release: the program and the benchmarks (build/release)
#   asan:    the tests with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   opt:     the tests optimised, without the benchmarks (build/opt): faults of timing and of the
#            optimiser that the sanitizer build hides show here; line tables only, which a backtrace
#            needs and which compile in two thirds of the time of full debug information. The
#            libraries' sources are compiled one file at a time here (the tests still eight to a
#            unit), so that a source that compiles only beside its unit's neighbours fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build/release; opts=(-DCMAKE_BUILD_TYPE=Release -DORVEX_SANITIZE=OFF) ;;
  asan)    dir=build/asan;    opts=(-DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON -DORVEX_BUILD_BENCH=OFF) ;;
  opt)     dir=build/opt;     opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                                    -DORVEX_SANITIZE=OFF -DORVEX_BUILD_BENCH=OFF -DORVEX_UNITY_LIBRARIES=OFF) ;;
  *) echo "usage: $0 [release|asan|opt]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
