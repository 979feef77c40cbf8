#!/usr/bin/env bash
# The run command without a desktop: one line naming xvfb-run, a non-zero exit, and nothing
# installed, built, written or started. run.sh is run from a copy whose setup and build scripts
# only leave marks, with a cmake on the path that leaves one too.
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$source_dir/scripts/run.sh" "$work/scripts/run.sh"
mkdir -p "$work/bin"
for s in setup build; do
  printf '#!/usr/bin/env bash\ntouch "%s/%s.ran"\n' "$work" "$s" >"$work/scripts/$s.sh"
done
printf '#!/usr/bin/env bash\ntouch "%s/cmake.ran"\n' "$work" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"

failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

check() {
  local name="$1"; shift
  rm -f "$work"/*.ran
  local out status lines
  out="$(env "$@" PATH="$work/bin:$PATH" bash "$work/scripts/run.sh" 2>&1)"
  status=$?
  lines="$(printf '%s\n' "$out" | grep -c '')"
  [ "$status" -ne 0 ] || fail "$name" "exit status 0"
  [ "$lines" -eq 1 ] || fail "$name" "$lines lines: $out"
  case "$out" in *"desktop session"*) ;; *) fail "$name" "no mention of a desktop session: $out" ;; esac
  case "$out" in *xvfb-run*) ;; *) fail "$name" "no mention of xvfb-run: $out" ;; esac
  for s in setup build cmake; do [ ! -e "$work/$s.ran" ] || fail "$name" "$s ran"; done
  [ ! -e "$work/build" ] || fail "$name" "something was written under build/"
}

check "neither set" -u DISPLAY -u WAYLAND_DISPLAY
check "both empty" DISPLAY= WAYLAND_DISPLAY=

[ "$failures" -eq 0 ] && echo "run.sh without a display: ok"
exit "$failures"
