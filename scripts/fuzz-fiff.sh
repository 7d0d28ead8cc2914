#!/usr/bin/env bash
# The FIFF reader's libFuzzer target; see scripts/fuzz.sh.
# Usage: scripts/fuzz-fiff.sh [SECONDS] [extra libFuzzer options...]
exec "$(dirname "${BASH_SOURCE[0]}")/fuzz.sh" fiff "$@"
