#!/usr/bin/env bash
# A recording whose program is killed (SIGKILL) midway: live_stream records one simulated
# chassis (deterministic values) with --record, is killed, and the file is still read up to its
# last complete buffer by fiff-dump (our reader) and by MNE-Python (when it imports), both
# finding the same sample numbers and, in channel 0, the value the simulator sent at each.
# Usage: record_kill_test.sh CHASSIS_SIM LIVE_STREAM FIFF_DUMP READ_WITH_MNE_PY
set -uo pipefail
SIM="$1"
VIEWER="$2"
DUMP="$3"
MNE_SCRIPT="$4"
ADDRESS=127.0.61.2
WORK="$(mktemp -d)"
SIM_PID=""
VIEWER_PID=""
cleanup() {
  [ -n "$VIEWER_PID" ] && kill -9 "$VIEWER_PID" 2>/dev/null
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in sim.out sim.err viewer.out viewer.err dump.out; do
    echo "--- $f"; head -c 4000 "$WORK/$f" 2>/dev/null
  done
  exit 1
}

# Waits up to 20 s for the command to succeed.
wait_until() {
  for _ in $(seq 1 400); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || fail "no display and no xvfb-run"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$SIM" --address "$ADDRESS" --slots 4 --sensors 2 --mode deterministic --quiet </dev/null \
  >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
wait_until grep -qF "chassis-sim: serving $ADDRESS:7777" "$WORK/sim.out" ||
  fail "simulator did not start"

# ".fif" is added to the name.
"$VIEWER" --record "$WORK/rec" "$ADDRESS" >"$WORK/viewer.out" 2>"$WORK/viewer.err" &
VIEWER_PID=$!
wait_until grep -qxF "Recording to $WORK/rec.fif" "$WORK/viewer.out" || fail "not recording"
# Four channels, one-second buffers of 16000 bytes: wait for more than two of them.
grown() { [ "$(stat -c %s "$WORK/rec.fif" 2>/dev/null || echo 0)" -gt 40000 ]; }
wait_until grown || fail "the recording does not grow"
kill -9 "$VIEWER_PID"
wait "$VIEWER_PID" 2>/dev/null
VIEWER_PID=""

"$DUMP" "$WORK/rec.fif" >"$WORK/dump.out" 2>&1 || fail "fiff-dump cannot read the killed recording"
FIRST=$(sed -n 's/^first: //p' "$WORK/dump.out")
LAST=$(sed -n 's/^last: //p' "$WORK/dump.out")
[ -n "$FIRST" ] && [ -n "$LAST" ] || fail "fiff-dump printed no sample range"
COUNT=$((LAST - FIRST + 1))
[ "$COUNT" -ge 2000 ] && [ $((COUNT % 1000)) -eq 0 ] ||
  fail "fiff-dump reads $COUNT samples, expected whole buffers of 1000, at least two"

if ! /usr/bin/python3 -c "import mne" 2>/dev/null; then
  echo "PASS (MNE-Python does not import: fiff-dump only)"
  exit 0
fi
/usr/bin/python3 "$MNE_SCRIPT" "$WORK/rec.fif" || fail "read_with_mne.py failed"
[ -f "$WORK/rec.error" ] && fail "MNE refused the killed recording: $(cat "$WORK/rec.error")"
/usr/bin/python3 - "$WORK/rec" "$FIRST" "$LAST" <<'PY' || fail "MNE reads other samples"
import json, sys
import numpy as np
stem, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
info = json.load(open(stem + ".json"))
assert (info["first_samp"], info["last_samp"]) == (first, last), (info["first_samp"], info["last_samp"])
data = np.fromfile(stem + ".f64", dtype="<f8").reshape(len(info["channels"]), -1)
# Channel 0 is chassis 0, sensor 1, data type 28: 1280000 + timestamp % 10000, times 1e-15 T.
raw = np.rint(data[0] / info["channels"][0]["cal"]).astype(np.int64)
want = 1280000 + np.arange(first, last + 1) % 10000
bad = np.nonzero(raw != want)[0]
assert bad.size == 0, f"sample {first + bad[0]}: {raw[bad[0]]}, expected {want[bad[0]]}"
PY
echo "PASS"
