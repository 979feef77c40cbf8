#!/usr/bin/env bash
# Sets the machine up, builds the program, writes a demo Orvex home and the database server's
# demo configuration under build/demo, starts the server unless one already answers on the
# administration port, opens the wizard, and at the end stops the server only if it started it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a desktop nothing can be shown: say so before installing, building or starting anything.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: the wizard needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set); for a virtual one run: xvfb-run bash scripts/run.sh" >&2
  exit 1
fi

bash scripts/setup.sh
# The release configuration, as scripts/build.sh makes it, but only the programs the demo runs.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_SANITIZE=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target orvex-import trelsa-server orvex-demo-home

# The wizard looks for its server here; ORVEX_DEMO_ADMIN_PORT moves it (for tests of this script).
admin_port="${ORVEX_DEMO_ADMIN_PORT:-22008}"
demo="$PWD/build/demo"
export ORVEX_HOME="$demo/home"
server_dir="$demo/server"
config="$server_dir/server.conf"
server=build/release/tools/trelsa-server

build/release/tools/orvex-demo-home "$ORVEX_HOME"

mkdir -p "$server_dir"
cat >"$config" <<EOF
# The demo server: the import's administrator logs in on the administration port of this computer.
ServerEncryptionPassword = quvemb7395
ServerMainAddress = 127.0.0.1
ServerMainPort = 0
ServerAdminAddress = 127.0.0.1
ServerAdminPort = $admin_port
ServerConfigFileName = dbsrvr
LogFile = server.log
EOF
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$admin_port") 2>/dev/null; }

# A new store starts with the default administrator, whose password is published: the demo's own
# administrator replaces it. A store left by an earlier demo loses it too, unless a server holds
# the store right now (the offline commands refuse then).
default_admin=$'Admin\tadministrator\t[0-9]*\tDefault Administrator - For security reasons please remove'
if [ ! -f "$server_dir/dbsrvr.scf" ]; then
  "$server" --config "$config" user add Admino kxw4719R350964 --admin --description "Orvex Data Import"
  "$server" --config "$config" database add ORVEXDEMO "$ORVEX_HOME/OVX Data" --description "OVX: Orvex Data"
  "$server" --config "$config" user delete Admin
elif ! answers; then
  users="$("$server" --config "$config" user list)" || users=""
  if grep -q "^$default_admin" <<<"$users"; then "$server" --config "$config" user delete Admin; fi
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

if answers; then
  echo "A database server already answers on port $admin_port; using it."
else
  "$server" --config "$config" >"$server_dir/ready.txt" 2>"$server_dir/server.err" &
  server_pid=$!
  for _ in $(seq 1 300); do
    if answers; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "run.sh: the database server did not start: $(cat "$server_dir/server.err")" >&2
      server_pid=""
      exit 1
    fi
    sleep 0.1
  done
  if ! answers; then
    echo "run.sh: the database server does not answer on port $admin_port (log: $server_dir/server.log)" >&2
    exit 1
  fi
  echo "Database server started (log: $server_dir/server.log)."
fi

status=0
build/release/app/orvex-import "$@" || status=$?
exit "$status"
