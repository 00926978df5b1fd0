#!/usr/bin/env bash
# Try every screen of Mireva Desktop without a real deployment: starts the local HTTPS test service with its
# sample data (an account with two workspaces; a second deployment on the same service) and the test build of
# the application pointed at it, which trusts the service's CA in code. A stand-in browser completes sign-in.
# The application's files live in a temporary folder removed at the end; the account is saved in your
# keyring under the service's temporary address. Run it on your desktop after scripts/build.sh.
# With --update, the demo packages the test build twice (scripts/package.sh, signed with a key made for the
# demo) and runs the installed 0.1.2 copy, which the service offers 0.1.3: About shows the download and then
# "Restart to Update", the menu gains its update item, and the restart swaps the folder and relaunches 0.1.3.
# Usage: scripts/demo.sh [--update] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
offer_update=""
if [ "${1:-}" = "--update" ]; then offer_update=1; shift; fi
build_dir="${1:-build}"
service_bin="$build_dir/tests/testservice/mireva-test-service"
app_bin="$build_dir/tests/e2e/mireva-desktop-e2e"
for program in "$service_bin" "$app_bin"; do
  [ -x "$program" ] || { echo "demo: $program is missing; build first (scripts/build.sh $build_dir)" >&2; exit 1; }
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "demo: needs a desktop session (no DISPLAY)" >&2; exit 1; }

demo_dir="$(mktemp -d "${TMPDIR:-/tmp}/mireva-demo.XXXXXX")"
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$demo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The update: the running copy is a packaged 0.1.2 in the demo's own opt folder (only such a copy replaces
# itself), and the service's feed offers the same build packaged as 0.1.3.
service_args=()
if [ -n "$offer_update" ]; then
  openssl genpkey -algorithm ed25519 -out "$demo_dir/release.pem" 2>/dev/null
  openssl pkey -in "$demo_dir/release.pem" -pubout -out "$demo_dir/release.pub"
  scripts/package.sh --build "$build_dir" --executable "$app_bin" --key "$demo_dir/release.pem" \
    --out "$demo_dir/old" --version 0.1.2 --host updates.test >/dev/null
  scripts/package.sh --build "$build_dir" --executable "$app_bin" --key "$demo_dir/release.pem" \
    --out "$demo_dir/feed" --version 0.1.3 --host updates.test >/dev/null
  mkdir -p "$demo_dir/opt"
  mv "$demo_dir/old/mireva-desktop" "$demo_dir/opt/mireva-desktop"
  app_bin="$demo_dir/opt/mireva-desktop/bin/mireva-desktop"
  service_args=(--update-feed="$demo_dir/feed")
fi

"$service_bin" "${service_args[@]}" >"$demo_dir/service.out" 2>"$demo_dir/service.err" &
service_pid=$!
# The feed's port is the last line the service prints when it serves one.
last_line='^ca '
[ -z "$offer_update" ] || last_line='^update-port '
for _ in $(seq 100); do
  grep -q "$last_line" "$demo_dir/service.out" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$demo_dir/service.err" >&2; exit 1; }
  sleep 0.1
done
port="$(sed -n 's/^port //p' "$demo_dir/service.out")"
ca="$(sed -n 's/^ca //p' "$demo_dir/service.out")"
[ -n "$port" ] && [ -n "$ca" ] || { echo "demo: the test service did not start" >&2; exit 1; }

# The stand-in browser: asks the service's authorization endpoint (which signs the sample account in at
# once) for its redirect and opens that with the application, as a real browser would.
mkdir -p "$demo_dir/bin"
cat >"$demo_dir/bin/xdg-open" <<BROWSER
#!/bin/sh
case "\$1" in
  https://api.test:$port/*|https://api2.test:$port/*) ;;
  *) echo "demo browser: not opening \$1" >&2; exit 0 ;;
esac
location=\$(curl -sS --cacert '$ca' --resolve 'api.test:$port:127.0.0.1' --resolve 'api2.test:$port:127.0.0.1' \\
  -o /dev/null -w '%header{location}' "\$1") || exit 1
exec '$(realpath "$app_bin")' "\$location"
BROWSER
chmod 700 "$demo_dir/bin/xdg-open"

# The sample's second deployment, as the application saves an added one.
data_dir="$demo_dir/data/com.halvoranlabs.mireva.desktop"
mkdir -p "$data_dir" "$demo_dir/config" "$demo_dir/cache"
printf '{"selected":null,"deployments":[{"url":"https://api2.test:%s/","name":"Lab deployment","workspaces":[]}]}\n' \
  "$port" >"$data_dir/deployments.json"

app_args=(--test-ca="$ca" --test-port="$port")
if [ -n "$offer_update" ]; then
  update_port="$(sed -n 's/^update-port //p' "$demo_dir/service.out")"
  [ -n "$update_port" ] || { echo "demo: the update feed did not start" >&2; exit 1; }
  # A relaunched copy gets no arguments, so the feed's settings travel in the environment.
  export MIREVA_E2E_ARGUMENTS="--test-ca=$ca
--test-port=$port
--test-update-host=updates.test
--test-update-key=$demo_dir/release.pub
--test-update-port=$update_port
--test-update-first-check-ms=5000"
  app_args=()
  echo "demo: Mireva 0.1.2 installed in $demo_dir/opt; the feed offers 0.1.3 (checked 5 s after start; About > Check for Updates)."
fi

echo "demo: test service on port $port; sign in as ada@example.test (workspaces Studio and Lab)."
echo "demo: close the window and press Ctrl+C here to end."
env XDG_DATA_HOME="$demo_dir/data" XDG_CONFIG_HOME="$demo_dir/config" XDG_CACHE_HOME="$demo_dir/cache" \
  MIREVA_DESKTOP_API_URL="https://api.test:$port/" PATH="$demo_dir/bin:$PATH" \
  "$app_bin" "${app_args[@]}" || exit $?

# A restart to update ends the first copy; the one relaunched from the same folder keeps the demo going.
if [ -n "$offer_update" ]; then
  running_copy() {
    for exe in /proc/[0-9]*/exe; do
      [ "$(readlink "$exe" 2>/dev/null)" = "$app_bin" ] && return 0
    done
    return 1
  }
  for _ in $(seq 20); do running_copy && break; sleep 0.5; done
  while running_copy; do sleep 1; done
fi
