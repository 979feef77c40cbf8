#!/usr/bin/env bash
# Builds every fuzz target under tests/fuzz/targets with clang's libFuzzer (plus AddressSanitizer and
# UBSan) and runs each briefly from its seed corpus. Usage: scripts/fuzz.sh [seconds per target, default 20]
# For a long run by hand: build/fuzz/expr_text_fuzzer build/fuzz/corpus-expr_text -max_total_time=3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: the fuzz targets need clang's libFuzzer" >&2
  exit 2
fi
out=build/fuzz
mkdir -p "$out/obj" "$out/unity"
# Line tables are all a fuzzer's reports need.
flags=(-std=c++20 -gline-tables-only -O1 -I. -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
shopt -s globstar
export LC_ALL=C
# The engine's libraries are compiled as the CMake build compiles them, eight sources to a unit
# (the same batches, in the same order), which takes a third of the time of one file at a time.
groups=("engine/sql/*.cpp" "engine/core/**/*.cpp" "engine/foundation/*.cpp" "platform/rtl/*.cpp" "platform/net/*.cpp"
        "engine/server/config.cpp engine/server/config_file.cpp engine/server/requestblocks.cpp engine/server/serverlog.cpp")
# The fuzz harnesses and the import's RTF reader one file at a time: they come from folders that
# are never compiled together.
singles=(app/ui/rtfreader.cpp app/ui/ansitext.cpp tests/**/*fuzz.cpp)
units=()
for pattern in "${groups[@]}"; do
  # shellcheck disable=SC2206
  files=($pattern)
  mapfile -t files < <(printf '%s\n' "${files[@]}" | sort)
  name=$(echo "${pattern%% *}" | tr '/*.' '___')
  for ((i = 0; i < ${#files[@]}; i += 8)); do
    unit="$out/unity/${name}_$((i / 8)).cpp"
    text=$(printf '#include "%s"\n' "${files[@]:i:8}")
    # Written only when the batch changes, so that an unchanged unit keeps its object.
    if [[ ! -f "$unit" || "$(cat "$unit")" != "$text" ]]; then printf '%s\n' "$text" > "$unit"; fi
    units+=("$unit")
  done
done
units+=("${singles[@]}")
# Objects are compiled in parallel; each is rebuilt when its unit, any source it takes in, or any
# header is newer. sed reads the whole list: head would stop early, and ls killed by the closed
# pipe fails the pipeline under pipefail now and then.
newest=$(ls -t engine/**/*.h engine/**/*.cpp platform/rtl/* platform/net/* app/ui/rtfreader.* app/ui/ansitext.* \
  tests/**/*.h tests/**/*fuzz.cpp | sed -n 1p)
objects=()
stale=()
for unit in "${units[@]}"; do
  obj="$out/obj/$(echo "$unit" | tr '/' '_').o"
  if [[ ! -f "$obj" || "$unit" -nt "$obj" || "$newest" -nt "$obj" ]]; then stale+=("$unit"); fi
  objects+=("$obj")
done
if [ ${#stale[@]} -gt 0 ]; then
  printf '%s\n' "${stale[@]}" | xargs -P "$(nproc)" -I{} \
    sh -c 'clang++ "$@" -c "$0" -o "'"$out"'/obj/$(echo "$0" | tr / _).o"' {} "${flags[@]}"
fi
for source in tests/fuzz/targets/*_fuzzer.cpp; do
  target=$(basename "$source" _fuzzer.cpp)
  clang++ "${flags[@]}" -fsanitize=fuzzer "tests/fuzz/targets/${target}_fuzzer.cpp" "${objects[@]}" \
    -lz -licui18n -licuuc -licudata -lpthread -o "$out/${target}_fuzzer"
  # The working corpus lives in the build folder; the seeds in the source tree stay as they are.
  mkdir -p "$out/corpus-$target"
  cp -n tests/fuzz/corpus/"$target"/* "$out/corpus-$target/" 2>/dev/null || true
  echo "== $target: $seconds s"
  "$out/${target}_fuzzer" "$out/corpus-$target" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -print_final_stats=1 2>&1 | tail -n 12
done
