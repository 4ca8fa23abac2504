#!/usr/bin/env bash
# Builds the default configuration into build-memcheck/ and runs the runtime and module tests
# under valgrind's memcheck. Any invalid access, use of uninitialised memory, or definite or
# indirect leak fails the run, as does any failing test. Memory still reachable at exit (the C++
# runtime's own pools, the C library's buffers) and "possibly lost" blocks are not counted as leaks.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-memcheck -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-memcheck --target runtime_tests module_tests

failed=()
for suite in runtime_tests module_tests; do
    echo "== $suite under memcheck"
    # The module tests load the module by file, and tests under wine have their own run; the
    # harness removes its scratch folders itself.
    if ! valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --num-callers=30 --quiet \
        "build-memcheck/tests/$suite" --gtest_brief=1; then
        failed+=("$suite")
    fi
done
if [ "${#failed[@]}" -ne 0 ]; then
    echo "memcheck failed: ${failed[*]}"
    exit 1
fi
echo "memcheck: no errors and no leaks"
