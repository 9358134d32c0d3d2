#!/usr/bin/env bash
# End-to-end tests: the real program in a private X server (Xvfb), driven through WebKitWebDriver
# by ui/e2e/runner.mjs. Usage: ui/e2e/run.sh [FILTER ...]
#   DOVRELAN_BIN   the program to test (default build/dovrelan)
#   E2E_TIMEOUT    seconds before the whole run is stopped (default 1800: a loaded or two-core machine
#                  needs far more than the ~5 minutes of a quiet one; a hung test is stopped after
#                  E2E_TEST_TIMEOUT anyway)
#   E2E_TEST_TIMEOUT  milliseconds for one test (default 60000)
#   E2E_JOBS       test files run side by side, each on its own X server (default: up to 3)
#   E2E_ARTIFACTS  where screenshots and program logs go (default artifacts/)
#   E2E_SCRIPT     a Node script to run in place of the test runner, in the same isolation (the
#                  window benchmarks of bench/ use it)
#
# What the web process needs here (Debian 12, WebKitGTK 2.50.6, as root under Xvfb, no window
# manager), checked by running these tests:
# - No sandbox, compositing or DMA-BUF renderer variables: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS,
#   WEBKIT_DISABLE_COMPOSITING_MODE and WEBKIT_DISABLE_DMABUF_RENDERER stay unset; pages render and
#   screenshots show them. The program paints its pages on the processor (no compositing), and then
#   a WebDriver screenshot answers only after the page's next paint: for a still page, never (seen
#   with WebKit's own MiniBrowser too). So `screenshot()` reads the window from the X server.
#   (With the 4.1 API the bubblewrap sandbox is off unless the program enables it; enabled, it also
#   runs here as root, with bwrap and xdg-dbus-proxy.)
# - An EGL display for the web process: without one it aborts with "Could not create surfaceless EGL
#   display" and the session request never answers (the harness spots the message and fails at once).
#   The program gives it one from its own EGL vendor beside the executable (build/egl_vendor.d), so
#   the Mesa drivers (Debian package libgl1-mesa-dri) are not needed for it: checked with Mesa pointed
#   at an empty driver folder. A program without that vendor needs them.
# - A D-Bus session bus: everything runs inside dbus-run-session, in one process group that is
#   stopped at the end, so neither the bus nor the accessibility bus it starts outlives the run.
#   The Secret Service on it is a gnome-keyring-daemon started unlocked (package gnome-keyring).
# - Xvfb needs no xauth here: it only listens on its local socket (-nolisten tcp).
# - The capability browserName must equal the application name the program gives its automation
#   session ("dovrelan"); a mismatch, or a program started without --automation, fails the session
#   request after a few seconds with "Failed to match capabilities".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "--inner" ]; then
  shift
  # Inside the private D-Bus session and our own process group. The bus and the services it starts
  # keep their chatter in the bus log; our own output goes back to the caller.
  exec 1>&5 2>&4 4>&- 5>&-
  # The desktop's Secret Service, shared by the run's programs (tests keep their account ids
  # apart): gnome-keyring with only its secrets part, its login keyring unlocked with a test
  # password, kept under the run's home and stopped with the run's process group.
  if command -v gnome-keyring-daemon >/dev/null; then
    printf '%s' "e2e-keyring-password" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>>"$E2E_TMP/dbus.log" ||
      echo "e2e: gnome-keyring-daemon did not start; keyring tests will fail" >&2
  fi
  exec node "${E2E_SCRIPT:-$here/runner.mjs}" "$@"
fi

bin=${DOVRELAN_BIN:-$root/build/dovrelan}
for tool in Xvfb WebKitWebDriver dbus-run-session gnome-keyring-daemon node /usr/bin/import setsid; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (run make build)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "e2e: no program at $bin (run make build)" >&2; exit 1; }
export DOVRELAN_BIN=$bin

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/dovrelan-e2e.XXXXXX")
export E2E_TMP
# The run itself is isolated from the machine like every test: its own home and git configuration.
export HOME="$E2E_TMP/home" XDG_RUNTIME_DIR="$E2E_TMP/runtime"
mkdir -p -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
export GIT_CONFIG_GLOBAL="$E2E_TMP/gitconfig" GIT_CONFIG_NOSYSTEM=1
: >"$GIT_CONFIG_GLOBAL"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

group=""
watchdog=""
cleanup() {
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null || true
  # Everything the run started is in one process group: the X server, the drivers, the programs.
  if [ -n "$group" ]; then
    kill -TERM -- "-$group" 2>/dev/null || true
    sleep 0.5
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  # The bus log goes with the program logs, for a failed CI run.
  artifacts=${E2E_ARTIFACTS:-$root/artifacts}
  mkdir -p "$artifacts/logs" && cp -f "$E2E_TMP/dbus.log" "$artifacts/logs/" 2>/dev/null || true
  rm -rf "$E2E_TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The runner stops starting tests shortly before this limit, so that it still prints its counts.
export E2E_TIMEOUT=${E2E_TIMEOUT:-1800}
limit=$E2E_TIMEOUT
# A background job of this script is not a group leader, so setsid makes it one without forking:
# its pid is the group to stop at the end.
setsid dbus-run-session -- "$0" --inner "$@" 4>&2 5>&1 >>"$E2E_TMP/dbus.log" 2>&1 &
group=$!
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep "$limit" &
  nap=$!
  wait "$nap"
  echo "e2e: the run took longer than $limit s; stopping it" >&2
  kill -TERM -- "-$group" 2>/dev/null
) &
watchdog=$!
status=0
wait "$group" || status=$?
exit "$status"
