#!/usr/bin/env bash
# Builds and runs the test suite under the sanitizers, each in a tree of its own:
#   address  every runner under AddressSanitizer + UBSan, leak detection on (build-asan/)
#   thread   every runner under ThreadSanitizer (build-tsan/)
# Usage: scripts/test-sanitizers.sh [address|thread|all] [ctest options...]   (default: all)
# Any report fails the run. Suppressions (tests/sanitizers/) name system libraries only.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WHICH="${1:-all}"
[ $# -gt 0 ] && shift
case "$WHICH" in
  address | thread | all) ;;
  *)
    echo "usage: $0 [address|thread|all] [ctest options...]" >&2
    exit 2
    ;;
esac

"$ROOT/scripts/install-deps.sh"
SUPP="$ROOT/tests/sanitizers"
JOBS="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Sanitizer trees are built for finding faults, not for speed: -Og -g1 keeps the stacks
# readable and compiles about three times faster than -O2 -g with UBSan.
configure() { # DIR SANITIZERS
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1" \
    -DVIEWER_SANITIZE="$2" >/dev/null
}

run_ctest() { # DIR ctest-arguments... (extra environment for the tests in TEST_ENV)
  local dir="$1"
  shift
  if [ -n "${DISPLAY:-}" ]; then
    (cd "$dir" && env "${TEST_ENV[@]}" ctest --output-on-failure -j "$JOBS" "$@")
  else
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      env "${TEST_ENV[@]}" ctest --output-on-failure -j "$JOBS" "$@")
  fi
}

if [ "$WHICH" = address ] || [ "$WHICH" = all ]; then
  echo "== AddressSanitizer + UBSan: build-asan/"
  start=$SECONDS
  configure "$ROOT/build-asan" address,undefined
  cmake --build "$ROOT/build-asan"
  echo "build-asan built in $((SECONDS - start)) s"
  start=$SECONDS
  # Mesa unloads its OpenGL driver when the display closes, before the leak check at exit;
  # whatever the driver's globals held then looks leaked, from an unknown module. Preloaded,
  # the driver stays (it defines no allocator, so ASan's place in the load order is moot).
  SWRAST="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
  ASAN_EXTRA=""
  TEST_ENV=()
  if [ -f "$SWRAST" ]; then
    TEST_ENV=("LD_PRELOAD=$SWRAST")
    ASAN_EXTRA=":verify_asan_link_order=0"
  fi
  TEST_ENV+=(
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1$ASAN_EXTRA"
    "LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  )
  run_ctest "$ROOT/build-asan" "$@"
  echo "build-asan tests ran in $((SECONDS - start)) s"
fi

if [ "$WHICH" = thread ] || [ "$WHICH" = all ]; then
  echo "== ThreadSanitizer: build-tsan/"
  start=$SECONDS
  configure "$ROOT/build-tsan" thread
  cmake --build "$ROOT/build-tsan"
  echo "build-tsan built in $((SECONDS - start)) s"
  start=$SECONDS
  # Qt, Mesa, X and D-Bus are not instrumented: their threads synchronise in ways the
  # sanitizer cannot see, so the memory accesses their own calls make (frees, writes, mutex
  # teardown) are not checked. Every access made by our code still is.
  TEST_ENV=("TSAN_OPTIONS=suppressions=$SUPP/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1")
  run_ctest "$ROOT/build-tsan" "$@"
  echo "build-tsan tests ran in $((SECONDS - start)) s"
fi
