#!/usr/bin/env bash
# RealtimeSanitizer check of the runtime: builds the dispatcher and the pins with clang-22 and
# -fsanitize=realtime (the rtsan preset) and runs tests/realtime: thousands of blocks of mixed
# events must make no blocking call, and a deliberate allocation inside a marked routine must be
# reported. Where jackd is installed it also runs ovhost's live cycle on a private JACK server under
# the sanitizer (tests/realtime/LiveRealtimeCheck.cpp). Installs clang-22 and its sanitizer runtime
# from Debian when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! command -v clang++-22 >/dev/null || [ ! -e /usr/lib/llvm-22/lib/clang/22/lib/x86_64-pc-linux-gnu/libclang_rt.rtsan.a ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-22 libclang-rt-22-dev >/dev/null
fi

cmake --preset rtsan >/dev/null
# Only the check: the rest of the project is built and tested by the other presets.
targets=(realtime_check)
command -v jackd >/dev/null && targets+=(live_realtime_check)
cmake --build --preset rtsan --target "${targets[@]}"
ctest --test-dir build-rtsan --output-on-failure
