#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
# PG_SANITIZE=ON builds into build-asan/ with AddressSanitizer and UBSan and
# runs every test (the editor's on Qt's offscreen platform);
# PG_SANITIZE=thread builds into build-tsan/ with ThreadSanitizer and runs the
# tests of the threaded code (CTest label "threads").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
CTEST_ARGS=()
case "${PG_SANITIZE:-OFF}" in
  ON)
    export BUILD_DIR=${BUILD_DIR:-build-asan}
    # Child processes (pagrove-cli under the CLI tests) inherit it too.
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    scripts/build.sh -DPG_SANITIZE=ON
    ;;
  thread)
    export BUILD_DIR=${BUILD_DIR:-build-tsan}
    scripts/build.sh -DPG_SANITIZE=thread -DPG_BUILD_APP=OFF
    CTEST_ARGS=(-L threads)
    ;;
  *)
    export BUILD_DIR=${BUILD_DIR:-build}
    scripts/build.sh
    ;;
esac
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${PG_JOBS:-$(nproc)}" "${CTEST_ARGS[@]}"
