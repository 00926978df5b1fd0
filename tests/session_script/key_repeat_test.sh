#!/usr/bin/env bash
# A key whose release reaches the X server late is one key press, not many: on the session's display and on each
# desktop with a window manager. The tests type through xdotool, whose press and release of one key are as far
# apart as a busy machine lets it be; with the server's autorepeat on, a release more than its repeat delay
# (660 ms on Xvfb, 500 ms on mutter's Xwayland) after the press typed the key again ("Whaat is on the board?").
# Each display is one of a session of its own, which no other test types into.
# Usage: key_repeat_test.sh SESSION_SCRIPT KEY_COUNTER
set -uo pipefail
session="$1"
counter="$2"

# Run inside the session: holds "a" down for 1.5 s, then types "b", and prints how many presses of "a" the
# focused window received before the "b".
hold_a_key() {
  local out pid window="" status=1
  out="$(mktemp)"
  "$counter" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do
    window="$(sed -n 's/^window //p' "$out")"
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "the window was never mapped"
  else
    # With a window manager the window is activated as a person would; the bare display has none to ask.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    for _ in $(seq 200); do
      grep -q '^focused$' "$out" && break
      sleep 0.1
    done
    xdotool keydown a && sleep 1.5 && xdotool keyup a && xdotool key b
    for _ in $(seq 200); do
      grep -q '^key b$' "$out" && break
      sleep 0.1
    done
    if ! grep -q '^key b$' "$out"; then
      echo "the window never received the keys ($(tr '\n' ' ' <"$out"))"
    else
      echo "presses of a: $(sed '/^key b$/q' "$out" | grep -c '^key a$')"
      status=0
    fi
  fi
  kill "$pid" 2>/dev/null
  rm -f "$out"
  return "$status"
}
export -f hold_a_key
export counter

failed=0
errors="$(mktemp)"
for desktop in "" xfwm4 mutter mutter-wayland; do
  # The count is the last line of standard output. What the session says on standard error (a folder of an ending
  # process that it could not remove at once) is shown only when the count is wrong.
  result="$(timeout 120 env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u DISPLAY MIREVA_OWN_DISPLAY=1 \
              MIREVA_TEST_DESKTOP="$desktop" "$session" bash -c hold_a_key 2>"$errors" | tail -n 1)"
  echo "${desktop:-bare display}: $result"
  if [ "$result" != "presses of a: 1" ]; then
    failed=1
    cat "$errors"
  fi
done
rm -f "$errors"
[ "$failed" = 0 ] || echo "FAILED: a key held down longer than the repeat delay was not typed exactly once everywhere"
exit "$failed"
