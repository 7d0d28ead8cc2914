#!/usr/bin/env bash
# Builds one libFuzzer target with clang-14 (AddressSanitizer and UBSan, both fatal) in
# build-fuzz/ and runs it for SECONDS (default 600), then prints the executions and coverage.
#
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options...]
#
# TARGET      what it is fed                                     seeds
# fiff        FIFF files, read as playback reads them            tests/data/fiff/*.fif
# frame       a link's byte stream, cut into chunks of any size  tests/data/frame-seeds/
# dispatch    frames of several chassis into dispatchers,        tests/data/dispatch-seeds/
#             registry and aggregator, with commands and drops
#
# The corpus grows in build-fuzz/TARGET-corpus, seeded with the seeds and the saved regression
# inputs (tests/data/TARGET-fuzz/). Inputs that fail are left in build-fuzz/TARGET-artifacts/;
# copy them to tests/data/TARGET-fuzz/ so that the normal tests replay them. The seeds of frame
# and dispatch are written by build-fuzz/tests/fuzz/make_net_seeds tests/data (ninja -C build-fuzz
# make_net_seeds builds it).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARGET="${1:-}"
case "$TARGET" in
  fiff) SEEDS=("$ROOT"/tests/data/fiff/*.fif); MAX_LEN=262144 ;;
  frame) SEEDS=("$ROOT"/tests/data/frame-seeds/*); MAX_LEN=32768 ;;
  dispatch) SEEDS=("$ROOT"/tests/data/dispatch-seeds/*); MAX_LEN=8192 ;;
  *)
    echo "usage: scripts/fuzz.sh fiff|frame|dispatch [SECONDS] [libFuzzer options...]" >&2
    exit 2
    ;;
esac
shift
RUN_SECONDS="${1:-600}"
shift || true
BUILD="$ROOT/build-fuzz"

for pkg in clang-14 libclang-rt-14-dev; do
  if ! dpkg -s "$pkg" >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
    break
  fi
done

CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BUILD_TESTS=OFF -DVIEWER_BUILD_FUZZ=ON \
  -DVIEWER_SANITIZE=fuzzer-no-link,address,undefined \
  -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all" >/dev/null
ninja -C "$BUILD" "${TARGET}_fuzz"

CORPUS="$BUILD/$TARGET-corpus"
ARTIFACTS="$BUILD/$TARGET-artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"
cp -n "${SEEDS[@]}" "$CORPUS"/ 2>/dev/null || true
cp -n "$ROOT/tests/data/$TARGET-fuzz"/* "$CORPUS"/ 2>/dev/null || true

# The programs' own lines are discarded (standard output, and for the network targets standard
# error too, where every undecodable message is reported); libFuzzer and the sanitizers report
# on a copy of standard error.
CLOSE_FDS=1
[ "$TARGET" = fiff ] || CLOSE_FDS=3
"$BUILD/tests/fuzz/${TARGET}_fuzz" "$CORPUS" -max_total_time="$RUN_SECONDS" \
  -close_fd_mask="$CLOSE_FDS" -rss_limit_mb=4096 -timeout=10 -max_len="$MAX_LEN" \
  -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 "$@"
