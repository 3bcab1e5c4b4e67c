#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
# PG_SANITIZE=ON builds into build-asan/ with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ "${PG_SANITIZE:-OFF}" = ON ]; then
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  scripts/build.sh -DPG_SANITIZE=ON -DPG_BUILD_APP=OFF
else
  export BUILD_DIR=${BUILD_DIR:-build}
  scripts/build.sh
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
